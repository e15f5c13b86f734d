#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// The one description of the main window that every window toolkit builds from:
// the form itself and each component in declaration order, with its kind, parent,
// place, caption, colours, font, tab order and alignment. The Qt window and the
// Win32 window both read it, so the two cannot drift apart. No toolkit here.

enum class ComponentKind {
  kPageControl,  // a tab control with pages
  kTabSheet,     // one page of a page control; placed by its page control
  kButton,
  kMemo,        // multi-line text, the log panel
  kEdit,        // one-line text
  kOpenDialog,  // a file-open dialog: no place on the form
  kProgressBar,
  kComboBox,   // a drop-down list to choose one of its items from
  kCheckBox,   // a box with its caption beside it
  kSlotTable,  // a table of rows under column headers, read-only
  kLabel,      // a line of text the user can't change
};

enum class Alignment {
  kNone,    // at its place
  kClient,  // fills its parent's client area
};

// A colour as the form names it: one of the system's own, or a fixed one.
struct FormColour {
  enum class Kind {
    kDefault,     // the toolkit's own for that kind of control
    kButtonFace,  // the system's button face (clBtnFace)
    kWindowText,  // the system's window text (clWindowText)
    kFixed,       // red, green, blue below
  };
  Kind kind = Kind::kDefault;
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;

  friend constexpr bool operator==(const FormColour&, const FormColour&) = default;
};

inline constexpr FormColour kDefaultColour{};
inline constexpr FormColour clBtnFace{FormColour::Kind::kButtonFace};
inline constexpr FormColour clWindowText{FormColour::Kind::kWindowText};
inline constexpr FormColour clCream{FormColour::Kind::kFixed, 0xFF, 0xFB, 0xF0};
inline constexpr FormColour clNavy{FormColour::Kind::kFixed, 0x00, 0x00, 0x80};

// A font: family and height in the toolkit's sense (negative: character height in
// pixels), and the text colour.
struct FormFontSpec {
  const char* family;
  int height;
  FormColour colour;
};

struct Place {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;

  friend constexpr bool operator==(const Place&, const Place&) = default;
};

// One component. A parent of nullptr is the form itself.
struct Component {
  const char* name;
  ComponentKind kind;
  const char* parent;
  Place place;          // relative to the parent's client area; unused for a page or a dialog
  const char* caption;  // button or page caption; nullptr when there is none
  FormColour colour;    // background
  FormFontSpec font;    // the form's font unless the component has its own
  int tabOrder;         // place in its parent's tab order; -1 when it has none
  bool tabStop;         // takes the focus on Tab
  Alignment alignment;
  bool readOnly;            // memo and edit: the user can't type
  bool verticalScrollOnly;  // memo: a vertical scroll bar and no horizontal one
  bool flat;                // a flat one-line border instead of a sunken 3-D one
};

// The form itself.
struct FormSpec {
  const char* name;
  int clientWidth;
  int clientHeight;
  const char* caption;  // set at the first activation
  FormColour colour;
  FormFontSpec font;
  bool tabsAtBottom;  // the page control's tabs
};

const FormSpec& MainForm();

// The form and its first page, " Firmware Update ", as the window has always
// been: every component in declaration order.
std::span<const Component> FormComponents();

// The second page, " Production " (TabSheet2, a page of PageControl1) and its
// controls, in declaration order: the station run from the window.
std::span<const Component> ProductionComponents();

// The items of a combo box (the processor's), in their order; empty for any
// other component.
std::span<const char* const> ItemsOf(std::string_view name);

// The column headers of a slot table and their widths in pixels.
struct TableColumn {
  const char* caption;
  int width;
};
std::span<const TableColumn> ColumnsOf(std::string_view name);

// The component of that name on either page; nullptr when there is none.
const Component* FindComponent(std::string_view name);

// The components whose parent is parent (nullptr: the form), in declaration
// order, among the form and its first page (FormComponents).
std::vector<const Component*> ChildrenOf(const char* parent);

// The order in which Tab moves the focus through the whole form: the form's
// children by their tab order, a page control followed by its page's children by
// theirs. Components that are no tab stop are left out.
std::vector<const Component*> TabChain();

// The same while the production page is shown: the page control, then the
// page's controls by their tab order (the log panel lies hidden behind it).
std::vector<const Component*> ProductionTabChain();
