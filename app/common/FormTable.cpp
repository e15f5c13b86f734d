/*
 * Holds the main window's layout as a constant table and answers lookups on it by name, by parent
 * and by tab order. The tree exists only through the parent names: ChildrenOf gathers one level,
 * ByTabOrder sorts it, and AppendTabChain walks down through page controls to give the whole focus
 * order. Nothing here changes at run time, so the pointers handed out stay valid until the program
 * ends.
 */
#include "app/common/FormTable.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr FormFontSpec kFormFont{"Tahoma", -11, clWindowText};
constexpr FormFontSpec kLogFont{"Tahoma", -11, clNavy};

// PageControl1 below has the same 591 by 338, so a new client size belongs in both places.
constexpr FormSpec kMainForm{"Form1", 591, 338, "Vela Manager V 0.3", clBtnFace, kFormFont, true};

// The buttons share one column and one size on TabSheet1: Button("BitBtn1", "Detect", 30, 0) is
// placed at {478, 30, 75, 25} and comes first in the page's tab order.
constexpr Component Button(const char* name, const char* caption, int top, int tabOrder) {
  return {name,    ComponentKind::kButton, "TabSheet1", {478, top, 75, 25},
          caption, kDefaultColour,         kFormFont,   tabOrder,
          true,    Alignment::kNone,       false,       false,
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

const Component* FindComponent(std::string_view name) {
  for (const Component& c : kComponents) {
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
