#include "app/common/FormTable.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr FormFontSpec kFormFont{"Tahoma", -11, clWindowText};
constexpr FormFontSpec kLogFont{"Tahoma", -11, clNavy};

// PageControl1 below has the same 591 by 338, so a new client size belongs in both places.
constexpr FormSpec kMainForm{"Form1", 591, 338, "Vela Manager V 0.3", clBtnFace, kFormFont, true};

constexpr Component Button(const char* name, const char* caption, int top, int tabOrder,
                           const char* page = "TabSheet1") {
  return {name,    ComponentKind::kButton, page,      {478, top, 75, 25},
          caption, kDefaultColour,         kFormFont, tabOrder,
          true,    Alignment::kNone,       false,     false,
          false};
}

// A control of the production page in the form's font and colours.
constexpr Component OnProductionPage(const char* name, ComponentKind kind, Place place,
                                     const char* caption, int tabOrder) {
  return {name,
          kind,
          "TabSheet2",
          place,
          caption,
          kDefaultColour,
          kFormFont,
          tabOrder,
          tabOrder >= 0,
          Alignment::kNone,
          kind == ComponentKind::kSlotTable,
          false,
          false};
}

// Declaration order.
constexpr std::array kComponents{
    Component{"PageControl1",
              ComponentKind::kPageControl,
              nullptr,
              {0, 0, 591, 338},
              nullptr,
              kDefaultColour,
              kFormFont,
              0,
              true,
              Alignment::kClient,
              false,
              false,
              false},
    Component{"TabSheet1",
              ComponentKind::kTabSheet,
              "PageControl1",
              {},
              " Firmware Update ",
              kDefaultColour,
              kFormFont,
              -1,
              false,
              Alignment::kNone,
              false,
              false,
              false},
    Button("BitBtn1", "Detect", 30, 0),
    Component{"Memo1",
              ComponentKind::kMemo,
              nullptr,
              {8, 8, 441, 249},
              nullptr,
              clCream,
              kLogFont,
              1,
              true,
              Alignment::kNone,
              true,
              true,
              true},
    Button("BitBtn2", "Close", 252, 1),
    Button("BitBtn3", "Update DSP", 125, 2),
    Button("BitBtn4", "...", 61, 3),
    Component{"Edit1",
              ComponentKind::kEdit,
              "TabSheet1",
              {3, 259, 425, 19},
              nullptr,
              clCream,
              kLogFont,
              4,
              true,
              Alignment::kNone,
              true,
              false,
              true},
    Component{"OpenDialog1",
              ComponentKind::kOpenDialog,
              nullptr,
              {},
              nullptr,
              kDefaultColour,
              kFormFont,
              -1,
              false,
              Alignment::kNone,
              false,
              false,
              false},
    Button("BitBtn5", "Update UI", 156, 5),
    Button("BitBtn6", "Abort", 221, 6),
    // Keeps its place in the page's order but, like any progress bar, takes no focus.
    Component{"pg1",
              ComponentKind::kProgressBar,
              "TabSheet1",
              {3, 284, 425, 19},
              nullptr,
              kDefaultColour,
              kFormFont,
              7,
              false,
              Alignment::kNone,
              false,
              false,
              false},
};

// The production page: what to write and how above, the slots in the middle,
// the line's options, then why Start was refused and the tally at the bottom;
// the buttons in the first page's column.
constexpr std::array kProductionComponents{
    Component{"TabSheet2",
              ComponentKind::kTabSheet,
              "PageControl1",
              {},
              " Production ",
              kDefaultColour,
              kFormFont,
              -1,
              false,
              Alignment::kNone,
              false,
              false,
              false},
    // The image every unit gets, shown as Edit1 shows the first page's file.
    Component{"Edit2",
              ComponentKind::kEdit,
              "TabSheet2",
              {8, 9, 463, 19},
              nullptr,
              clCream,
              kLogFont,
              0,
              true,
              Alignment::kNone,
              true,
              false,
              true},
    Button("BitBtn7", "...", 6, 1, "TabSheet2"),
    OnProductionPage("ComboBox1", ComponentKind::kComboBox, {478, 37, 75, 21}, nullptr, 2),
    OnProductionPage("ListView1", ComponentKind::kSlotTable, {8, 36, 463, 172}, nullptr, 8),
    OnProductionPage("CheckBox1", ComponentKind::kCheckBox, {8, 214, 258, 17},
                     "Only units plugged in after Start", 3),
    OnProductionPage("CheckBox2", ComponentKind::kCheckBox, {8, 234, 300, 17},
                     "Refuse units whose serial is not unique", 4),
    OnProductionPage("Label2", ComponentKind::kLabel, {272, 216, 130, 15},
                     "Stop after (0: no limit):", -1),
    Component{"Edit3",
              ComponentKind::kEdit,
              "TabSheet2",
              {406, 214, 65, 19},
              nullptr,
              kDefaultColour,
              kFormFont,
              5,
              true,
              Alignment::kNone,
              false,
              false,
              true},
    Button("BitBtn8", "Start", 125, 6, "TabSheet2"),
    Button("BitBtn9", "Stop", 156, 7, "TabSheet2"),
    Button("BitBtn10", "Close", 252, 9, "TabSheet2"),
    OnProductionPage("Label3", ComponentKind::kLabel, {8, 258, 463, 15}, nullptr, -1),
    OnProductionPage("Label1", ComponentKind::kLabel, {8, 280, 463, 15}, nullptr, -1),
};

constexpr std::array<const char*, 2> kProcessorItems{"DSP", "UI"};
// The step's column fits the longest step name ("Waiting erase completion").
constexpr std::array kSlotColumns{TableColumn{"Slot", 98}, TableColumn{"Serial", 62},
                                  TableColumn{"Step", 158}, TableColumn{"Progress", 64},
                                  TableColumn{"Result", 77}};

// Compares the text, since equal names need not share an address. A nullptr, meaning the form,
// matches only another nullptr and must not reach strcmp.
bool SameParent(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

std::vector<const Component*> ByTabOrder(const char* parent) {
  std::vector<const Component*> children;
  for (const Component* c : ChildrenOf(parent)) {
    // A tab order of -1 keeps a component out: of the form's children, OpenDialog1 drops out and
    // PageControl1 and Memo1 remain.
    if (c->tabOrder >= 0) children.push_back(c);
  }
  // Stable, so components given the same tab order would keep their declaration order.
  std::stable_sort(children.begin(), children.end(), [](const Component* a, const Component* b) {
    return a->tabOrder < b->tabOrder;
  });
  return children;
}

void AppendTabChain(const char* parent, std::vector<const Component*>& chain) {
  for (const Component* c : ByTabOrder(parent)) {
    if (c->tabStop) chain.push_back(c);
    // The pages come from ChildrenOf because TabSheet1 has tab order -1 and ByTabOrder would drop
    // it, along with all its controls.
    if (c->kind == ComponentKind::kPageControl) {
      // The page control's one page: its controls follow the page control's tabs.
      for (const Component* page : ChildrenOf(c->name)) AppendTabChain(page->name, chain);
    }
  }
}

}  // namespace

const FormSpec& MainForm() {
  return kMainForm;
}

std::span<const Component> FormComponents() {
  return kComponents;
}

std::span<const Component> ProductionComponents() {
  return kProductionComponents;
}

std::span<const char* const> ItemsOf(std::string_view name) {
  if (name == "ComboBox1") return kProcessorItems;
  return {};
}

std::span<const TableColumn> ColumnsOf(std::string_view name) {
  if (name == "ListView1") return kSlotColumns;
  return {};
}

const Component* FindComponent(std::string_view name) {
  for (const Component& c : kComponents) {
    if (name == c.name) return &c;
  }
  for (const Component& c : kProductionComponents) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// A parent name that isn't in the table, or has no children, gives an empty vector.
std::vector<const Component*> ChildrenOf(const char* parent) {
  std::vector<const Component*> children;
  for (const Component& c : kComponents) {
    if (SameParent(c.parent, parent)) children.push_back(&c);
  }
  return children;
}

// Starting at the form, this gives PageControl1, then BitBtn1 to BitBtn4, Edit1, BitBtn5 and
// BitBtn6 from its page, and Memo1 last. The bar pg1 has tab order 7 but is no tab stop, so it is
// left out.
std::vector<const Component*> TabChain() {
  std::vector<const Component*> chain;
  AppendTabChain(nullptr, chain);
  return chain;
}

std::vector<const Component*> ProductionTabChain() {
  std::vector<const Component*> chain{FindComponent("PageControl1")};
  std::vector<const Component*> page;
  for (const Component& c : kProductionComponents) {
    if (c.tabStop && c.tabOrder >= 0) page.push_back(&c);
  }
  std::stable_sort(page.begin(), page.end(), [](const Component* a, const Component* b) {
    return a->tabOrder < b->tabOrder;
  });
  chain.insert(chain.end(), page.begin(), page.end());
  return chain;
}
