// The form's shared description: what both windows build from.
#include "app/common/FormTable.h"

#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>
#include <vector>

namespace {

// Checks the static form description through its lookup functions: FormComponents for the first
// page, ProductionComponents for the second, and FindComponent, ChildrenOf and the two tab chains
// for access by name or order. Expected values are written out here, so a change to a position,
// caption or tab order in the table has to be made here as well. Components refer to their parent
// by name, which is why several tests check that names are unique and that a parent exists. The
// helper below turns component pointers into names, so that whole lists can be compared in one
// step.
std::vector<std::string> Names(const std::vector<const Component*>& components) {
  std::vector<std::string> names;
  for (const Component* c : components) names.emplace_back(c->name);
  return names;
}

TEST(FormTable, ComponentsInDeclarationOrder) {
  std::vector<std::string> names;
  for (const Component& c : FormComponents()) names.emplace_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"PageControl1", "TabSheet1", "BitBtn1", "Memo1",
                                             "BitBtn2", "BitBtn3", "BitBtn4", "Edit1",
                                             "OpenDialog1", "BitBtn5", "BitBtn6", "pg1"}));
}

TEST(FormTable, EveryParentIsAComponentDeclaredBeforeIt) {
  std::set<std::string> declared;
  for (const Component& c : FormComponents()) {
    // A null parent means the component sits on the form itself, as Memo1 does.
    if (c.parent != nullptr) {
      EXPECT_TRUE(declared.count(c.parent)) << c.name;
    }
    // The name is added only after the parent check, so a component that names itself as parent
    // fails too. The second member of the insert result is false for a duplicate.
    EXPECT_TRUE(declared.insert(c.name).second) << "two components named " << c.name;
  }
}

TEST(FormTable, PlacedComponentsFitInTheirParent) {
  const FormSpec& form = MainForm();
  EXPECT_EQ(form.clientWidth, 591);
  EXPECT_EQ(form.clientHeight, 338);
  for (const Component& c : FormComponents()) {
    // Tab sheets and the open dialog are left out, so their place is not checked against the form.
    if (c.kind == ComponentKind::kTabSheet || c.kind == ComponentKind::kOpenDialog) continue;
    EXPECT_GE(c.place.left, 0) << c.name;
    EXPECT_GE(c.place.top, 0) << c.name;
    // The limit is the form's client area for nested components too, not the size of the tab
    // sheet. BitBtn2 ends at 478 + 75 = 553 of 591 across and at 252 + 25 = 277 of 338 down.
    EXPECT_LE(c.place.left + c.place.width, form.clientWidth) << c.name;
    EXPECT_LE(c.place.top + c.place.height, form.clientHeight) << c.name;
  }
}

struct ButtonCase {
  const char* name;
  const char* caption;
  Place place;
  int tabOrder;
};

TEST(FormTable, ButtonsOnThePage) {
  // Tab orders jump from 3 to 5 because these are only the buttons; in the tab chain Edit1 comes
  // between BitBtn4 and BitBtn5.
  const ButtonCase cases[] = {
      {"BitBtn1", "Detect", {478, 30, 75, 25}, 0},      {"BitBtn2", "Close", {478, 252, 75, 25}, 1},
      {"BitBtn3", "Update DSP", {478, 125, 75, 25}, 2}, {"BitBtn4", "...", {478, 61, 75, 25}, 3},
      {"BitBtn5", "Update UI", {478, 156, 75, 25}, 5},  {"BitBtn6", "Abort", {478, 221, 75, 25}, 6},
  };
  for (const ButtonCase& b : cases) {
    const Component* c = FindComponent(b.name);
    // Asserted rather than expected, because the lines below dereference the pointer.
    ASSERT_NE(c, nullptr) << b.name;
    EXPECT_EQ(c->kind, ComponentKind::kButton);
    EXPECT_STREQ(c->parent, "TabSheet1");
    EXPECT_STREQ(c->caption, b.caption);
    EXPECT_EQ(c->place, b.place) << b.name;
    EXPECT_EQ(c->tabOrder, b.tabOrder) << b.name;
    EXPECT_TRUE(c->tabStop);
  }
}

TEST(FormTable, LogPanelAndFileFieldAreReadOnlyCreamAndNavy) {
  for (const char* name : {"Memo1", "Edit1"}) {
    const Component* c = FindComponent(name);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->readOnly) << name;
    EXPECT_TRUE(c->flat) << name;
    EXPECT_EQ(c->colour, clCream) << name;
    EXPECT_EQ(c->font.colour, clNavy) << name;
    EXPECT_STREQ(c->font.family, "Tahoma");
    EXPECT_EQ(c->font.height, -11);
  }
  const Component* memo = FindComponent("Memo1");
  EXPECT_EQ(memo->parent, nullptr);  // on the form, over the page
  EXPECT_TRUE(memo->verticalScrollOnly);
  EXPECT_EQ(memo->place, (Place{8, 8, 441, 249}));
  EXPECT_EQ(FindComponent("Edit1")->place, (Place{3, 259, 425, 19}));
}

TEST(FormTable, PageControlFillsTheFormWithOnePage) {
  const Component* pages = FindComponent("PageControl1");
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(pages->alignment, Alignment::kClient);
  EXPECT_TRUE(MainForm().tabsAtBottom);
  // Only the first page is listed as a child, although the production page also names PageControl1
  // as its parent.
  EXPECT_EQ(Names(ChildrenOf("PageControl1")), std::vector<std::string>{"TabSheet1"});
  EXPECT_STREQ(FindComponent("TabSheet1")->caption, " Firmware Update ");
}

TEST(FormTable, TabChainRunsThroughThePageBetweenPageControlAndMemo) {
  // The page control is followed by its page's controls, and Memo1 comes last because it lies on
  // the form. TabSheet1 is not a stop itself.
  EXPECT_EQ(Names(TabChain()),
            (std::vector<std::string>{"PageControl1", "BitBtn1", "BitBtn2", "BitBtn3", "BitBtn4",
                                      "Edit1", "BitBtn5", "BitBtn6", "Memo1"}));
  // pg1 has a tab order but is no tab stop, so it is missing from the chain above.
  EXPECT_FALSE(FindComponent("pg1")->tabStop);
  EXPECT_EQ(FindComponent("pg1")->tabOrder, 7);
}

TEST(FormTable, UnknownNameFindsNothing) {
  EXPECT_EQ(FindComponent("BitBtn11"), nullptr);  // BitBtn7 to BitBtn10 are the second page's
  EXPECT_EQ(FindComponent(""), nullptr);
  // BitBtn1 exists but has no children; the answer is an empty list.
  EXPECT_TRUE(ChildrenOf("BitBtn1").empty());
}

TEST(FormTable, TheProductionPageIsTheSecondPageWithItsOwnControls) {
  const std::span<const Component> page = ProductionComponents();
  // Must hold before front() is called, which is undefined on an empty span.
  ASSERT_FALSE(page.empty());
  EXPECT_STREQ(page.front().name, "TabSheet2");
  EXPECT_EQ(page.front().kind, ComponentKind::kTabSheet);
  EXPECT_STREQ(page.front().parent, "PageControl1");
  EXPECT_STREQ(page.front().caption, " Production ");
  std::set<std::string> names;
  for (const Component& c : FormComponents()) names.insert(c.name);
  // Skips the tab sheet at the front, whose parent is the page control. The name set already holds
  // the first page's names, so a clash between the pages is caught as well.
  for (const Component& c : page.subspan(1)) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(names.insert(c.name).second) << "two components named " << c.name;
    EXPECT_STREQ(c.parent, "TabSheet2");
    // Compares addresses: the lookup has to cover the second page and return the table's own
    // entry, not a copy.
    EXPECT_EQ(FindComponent(c.name), &c);
    // Within the area the first page's controls use, so the window keeps its size.
    EXPECT_GE(c.place.left, 0);
    EXPECT_GE(c.place.top, 0);
    // The right limit is 553, the edge of the first page's button column, and the lower limit is
    // 303.
    EXPECT_LE(c.place.left + c.place.width, 478 + 75);
    EXPECT_LE(c.place.top + c.place.height, 284 + 19);
  }
  // The processor's items and the slot table's columns.
  const std::span<const char* const> items = ItemsOf("ComboBox1");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_STREQ(items[0], "DSP");
  EXPECT_STREQ(items[1], "UI");
  std::vector<std::string> columns;
  int width = 0;
  for (const TableColumn& column : ColumnsOf("ListView1")) {
    columns.emplace_back(column.caption);
    width += column.width;
  }
  EXPECT_EQ(columns, (std::vector<std::string>{"Slot", "Serial", "Step", "Progress", "Result"}));
  // The columns together may not be wider than the list that holds them.
  EXPECT_LE(width, FindComponent("ListView1")->place.width);
  // A component without items or columns gives an empty span, so callers need no check of its
  // kind.
  EXPECT_TRUE(ItemsOf("ListView1").empty());
  EXPECT_TRUE(ColumnsOf("ComboBox1").empty());
}

TEST(FormTable, TheProductionPagesTabChainRunsFromThePageControlThroughItsControls) {
  EXPECT_EQ(Names(ProductionTabChain()),
            (std::vector<std::string>{"PageControl1", "Edit2", "BitBtn7", "ComboBox1", "CheckBox1",
                                      "CheckBox2", "Edit3", "BitBtn8", "BitBtn9", "ListView1",
                                      "BitBtn10"}));
}

TEST(FormTable, FormItself) {
  const FormSpec& form = MainForm();
  EXPECT_STREQ(form.name, "Form1");
  EXPECT_STREQ(form.caption, "Vela Manager V 0.3");
  EXPECT_EQ(form.colour, clBtnFace);
  EXPECT_STREQ(form.font.family, "Tahoma");
  EXPECT_EQ(form.font.height, -11);
  EXPECT_EQ(form.font.colour, clWindowText);
}

}  // namespace
