// read-window-text: prints what another program reads from the running window:
// "log" the log panel's text, "file" the file field's, "progress" the bar's
// position and range. For the end-to-end test of the real program under Wine.
#include <windows.h>
// windows.h first: commctrl.h builds on its types.
#include <commctrl.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Search {
  bool multiLine;
  HWND found;
};

BOOL CALLBACK FindEdit(HWND child, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  char name[32] = {};
  GetClassNameA(child, name, sizeof name);
  const bool multiLine = (GetWindowLongA(child, GWL_STYLE) & ES_MULTILINE) != 0;
  if (_stricmp(name, "Edit") == 0 && multiLine == search->multiLine) {
    search->found = child;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK FindBar(HWND child, LPARAM param) {
  char name[32] = {};
  GetClassNameA(child, name, sizeof name);
  if (_stricmp(name, PROGRESS_CLASSA) != 0) return TRUE;
  *reinterpret_cast<HWND*>(param) = child;
  return FALSE;
}

std::string TextOf(HWND window) {
  const LRESULT length = SendMessageA(window, WM_GETTEXTLENGTH, 0, 0);
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  text.resize(static_cast<std::size_t>(
      SendMessageA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read-window-text log|file|progress\n");
    return 2;
  }
  const HWND form = FindWindowA("TForm1", "Vela Manager V 0.3");
  if (form == nullptr) {
    std::fprintf(stderr, "no window\n");
    return 1;
  }
  const std::string what = argv[1];
  if (what == "progress") {
    HWND bar = nullptr;
    EnumChildWindows(form, FindBar, reinterpret_cast<LPARAM>(&bar));
    if (bar == nullptr) return 1;
    std::printf("%ld/%ld\n", static_cast<long>(SendMessageA(bar, PBM_GETPOS, 0, 0)),
                static_cast<long>(SendMessageA(bar, PBM_GETRANGE, FALSE, 0)));
    return 0;
  }
  Search search{what == "log", nullptr};
  EnumChildWindows(form, FindEdit, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) return 1;
  const std::string text = TextOf(search.found);
  _setmode(_fileno(stdout), _O_BINARY);  // the text's own line ends, untouched
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
