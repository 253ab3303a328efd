// The progress window. USER32 and GDI32 are loaded from the system folder
// only once the delay has passed, on the window's own thread (started only
// then), and every function is bound by name: the import table stays
// KERNEL32 alone, and a start whose unpacking ends within the delay loads
// neither.
#include "launcher/progress/progress_window.h"
#include "formats/app_settings.h"
#include "launcher/diag/report.h"
#include "launcher/rt/rt.h"
#include "launcher/rt/thread_start.h"
#include "launcher/rundir/cleanup.h"
#include <windows.h>

volatile LONG64 progress_bytes_written;
volatile LONG progress_watch_armed;

namespace {

// Every step is an interlocked exchange, so the window thread and the
// unpacking agree on who was first: started after the delay, the thread loads the
// window libraries (waiting -> loading) and shows the window only if the
// unpacking has not ended meanwhile (loading -> shown); the unpacking's end
// (-> finished) waits for the thread only once the window is shown, and
// never for the libraries to load, which can take longer than the rest of
// a start.
enum : LONG { waiting = 1, loading = 2, shown = 3, finished = 4 };

struct Watch {
  HANDLE done;    // manual reset, set when the unpacking ends
  HANDLE thread;  // of the current or the last unpacking
  volatile LONG state;
  ULONGLONG due;  // GetTickCount64 when the window may open
};
Watch watch;

#define UI_FUNCTION(name) decltype(&::name) name
struct Ui {
  UI_FUNCTION(RegisterClassExW);
  UI_FUNCTION(CreateWindowExW);
  UI_FUNCTION(DefWindowProcW);
  UI_FUNCTION(DestroyWindow);
  UI_FUNCTION(ShowWindow);
  UI_FUNCTION(SetWindowPos);
  UI_FUNCTION(MsgWaitForMultipleObjects);
  UI_FUNCTION(PeekMessageW);
  UI_FUNCTION(TranslateMessage);
  UI_FUNCTION(DispatchMessageW);
  UI_FUNCTION(SetTimer);
  UI_FUNCTION(InvalidateRect);
  UI_FUNCTION(BeginPaint);
  UI_FUNCTION(EndPaint);
  UI_FUNCTION(FillRect);
  UI_FUNCTION(FrameRect);
  UI_FUNCTION(GetSysColorBrush);
  UI_FUNCTION(GetSysColor);
  UI_FUNCTION(DrawTextW);
  UI_FUNCTION(LoadImageW);
  UI_FUNCTION(LoadCursorW);
  UI_FUNCTION(DrawIconEx);
  UI_FUNCTION(DestroyIcon);
  UI_FUNCTION(SendMessageW);
  UI_FUNCTION(SystemParametersInfoW);
  UI_FUNCTION(AdjustWindowRectEx);
  UI_FUNCTION(GetDC);
  UI_FUNCTION(ReleaseDC);
  UI_FUNCTION(CreateFontIndirectW);
  UI_FUNCTION(SelectObject);
  UI_FUNCTION(DeleteObject);
  UI_FUNCTION(SetBkMode);
  UI_FUNCTION(SetTextColor);
  UI_FUNCTION(CreateSolidBrush);
  UI_FUNCTION(GetDeviceCaps);
  UI_FUNCTION(ExcludeClipRect);
  // Windows 10 1607 and later; null before, where the window takes the
  // screen's DPI instead.
  UI_FUNCTION(GetDpiForWindow);
  UI_FUNCTION(SetThreadDpiAwarenessContext);
  UI_FUNCTION(AdjustWindowRectExForDpi);
};
#undef UI_FUNCTION
Ui ui;

template <typename Function>
bool bind(HMODULE module, const char* name, Function* slot) {
  *slot = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return *slot != nullptr;
}

bool bind_ui() {
  HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  HMODULE gdi32 = LoadLibraryExW(L"gdi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!user32 || !gdi32) return false;
  bool ok = true;
#define BIND(module, name) ok = bind(module, #name, &ui.name) && ok
  BIND(user32, RegisterClassExW);
  BIND(user32, CreateWindowExW);
  BIND(user32, DefWindowProcW);
  BIND(user32, DestroyWindow);
  BIND(user32, ShowWindow);
  BIND(user32, SetWindowPos);
  BIND(user32, MsgWaitForMultipleObjects);
  BIND(user32, PeekMessageW);
  BIND(user32, TranslateMessage);
  BIND(user32, DispatchMessageW);
  BIND(user32, SetTimer);
  BIND(user32, InvalidateRect);
  BIND(user32, BeginPaint);
  BIND(user32, EndPaint);
  BIND(user32, FillRect);
  BIND(user32, FrameRect);
  BIND(user32, GetSysColorBrush);
  BIND(user32, GetSysColor);
  BIND(user32, DrawTextW);
  BIND(user32, LoadImageW);
  BIND(user32, LoadCursorW);
  BIND(user32, DrawIconEx);
  BIND(user32, DestroyIcon);
  BIND(user32, SendMessageW);
  BIND(user32, SystemParametersInfoW);
  BIND(user32, AdjustWindowRectEx);
  BIND(user32, GetDC);
  BIND(user32, ReleaseDC);
  BIND(gdi32, CreateFontIndirectW);
  BIND(gdi32, SelectObject);
  BIND(gdi32, DeleteObject);
  BIND(gdi32, SetBkMode);
  BIND(gdi32, SetTextColor);
  BIND(gdi32, CreateSolidBrush);
  BIND(gdi32, GetDeviceCaps);
  BIND(gdi32, ExcludeClipRect);
#undef BIND
  bind(user32, "GetDpiForWindow", &ui.GetDpiForWindow);
  bind(user32, "SetThreadDpiAwarenessContext", &ui.SetThreadDpiAwarenessContext);
  bind(user32, "AdjustWindowRectExForDpi", &ui.AdjustWindowRectExForDpi);
  return ok;
}

// The layout at 96 DPI: the icon and two lines of text beside it, the bar
// below across the whole width.
constexpr int client_width = 380;
constexpr int client_height = 108;
constexpr int margin = 16;
constexpr int icon_size = 32;
constexpr int text_left = margin + icon_size + 12;
constexpr RECT title_box = {text_left, 13, client_width - margin, 35};
constexpr RECT text_box = {text_left, 37, client_width - margin, 57};
constexpr RECT bar_box = {margin, 72, client_width - margin, 92};
constexpr DWORD window_style = WS_CAPTION | WS_SYSMENU;
constexpr DWORD window_ex_style = WS_EX_DLGMODALFRAME;
constexpr UINT_PTR poll_timer = 1;
constexpr UINT poll_ms = 50;
// The bar's colour, also what the tests count in a screenshot.
constexpr COLORREF bar_colour = RGB(6, 176, 37);

struct View {
  UINT dpi;
  HFONT title_font;
  HFONT text_font;
  HICON icon;
  HBRUSH bar_brush;
  int filled;  // width of the bar's filled part, in pixels
};
View view;

int scaled(int value) { return MulDiv(value, static_cast<int>(view.dpi), 96); }

RECT scaled(RECT box) {
  return {scaled(box.left), scaled(box.top), scaled(box.right), scaled(box.bottom)};
}

UINT dpi_of(HWND window) {
  if (ui.GetDpiForWindow) {
    const UINT dpi = ui.GetDpiForWindow(window);
    if (dpi) return dpi;
  }
  int dpi = 0;
  if (HDC screen = ui.GetDC(nullptr)) {
    dpi = ui.GetDeviceCaps(screen, LOGPIXELSY);
    ui.ReleaseDC(nullptr, screen);
  }
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

HFONT make_font(int points, LONG weight) {
  NONCLIENTMETRICSW metrics = {};
  metrics.cbSize = sizeof metrics;
  LOGFONTW font = {};
  if (ui.SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
    font = metrics.lfMessageFont;
  font.lfHeight = -MulDiv(points, static_cast<int>(view.dpi), 72);
  font.lfWidth = 0;
  font.lfWeight = weight;
  return ui.CreateFontIndirectW(&font);
}

// Fonts and the icon for the window's DPI; the caption's icon is the same
// image, scaled.
void take_dpi(HWND window, UINT dpi) {
  view.dpi = dpi;
  if (view.title_font) ui.DeleteObject(view.title_font);
  if (view.text_font) ui.DeleteObject(view.text_font);
  view.title_font = make_font(11, FW_SEMIBOLD);
  view.text_font = make_font(9, FW_NORMAL);
  if (view.icon) ui.DestroyIcon(view.icon);
  // The launcher's own icon (RT_GROUP_ICON 1); a missing one is left out.
  view.icon = static_cast<HICON>(ui.LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1),
                                               IMAGE_ICON, scaled(icon_size), scaled(icon_size),
                                               LR_DEFAULTCOLOR));
  if (view.icon)
    ui.SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(view.icon));
  view.filled = -1;
}

int filled_width() {
  const RECT bar = scaled(bar_box);
  const LONG64 inner = bar.right - bar.left - 2;
  const LONG64 total = static_cast<LONG64>(qorvel_app_unpacked_size);
  LONG64 written = InterlockedCompareExchange64(&progress_bytes_written, 0, 0);
  if (total <= 0 || inner <= 0) return 0;
  if (written > total) written = total;
  return static_cast<int>(inner * written / total);
}

void paint_text(HDC dc, HFONT font, const wchar_t* text, RECT box) {
  ui.SelectObject(dc, font);
  ui.DrawTextW(dc, text, -1, &box,
               DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
}

// The bar first, then everything else around it, so that a repaint of the
// bar never clears it first (no flicker without a second buffer).
void paint(HWND window) {
  PAINTSTRUCT paint_state;
  HDC dc = ui.BeginPaint(window, &paint_state);
  if (!dc) return;
  const RECT bar = scaled(bar_box);
  ui.FrameRect(dc, &bar, ui.GetSysColorBrush(COLOR_BTNSHADOW));
  view.filled = filled_width();
  RECT done = {bar.left + 1, bar.top + 1, bar.left + 1 + view.filled, bar.bottom - 1};
  RECT rest = {done.right, bar.top + 1, bar.right - 1, bar.bottom - 1};
  if (done.right > done.left) ui.FillRect(dc, &done, view.bar_brush);
  if (rest.right > rest.left) ui.FillRect(dc, &rest, ui.GetSysColorBrush(COLOR_WINDOW));
  ui.ExcludeClipRect(dc, bar.left, bar.top, bar.right, bar.bottom);

  const RECT client = {0, 0, scaled(client_width), scaled(client_height)};
  ui.FillRect(dc, &client, ui.GetSysColorBrush(COLOR_BTNFACE));
  if (view.icon)
    ui.DrawIconEx(dc, scaled(margin), scaled(margin), view.icon, scaled(icon_size),
                  scaled(icon_size), 0, nullptr, DI_NORMAL);
  ui.SetBkMode(dc, TRANSPARENT);
  ui.SetTextColor(dc, ui.GetSysColor(COLOR_BTNTEXT));
  paint_text(dc, view.title_font, qorvel_app_product, scaled(title_box));
  paint_text(dc, view.text_font, qorvel_app_progress_text, scaled(text_box));
  ui.EndPaint(window, &paint_state);
}

// The start is cancelled as a console's Ctrl+C cancels it: the workers stop,
// what was unpacked is removed, and the application never runs.
[[noreturn]] void cancel_start(HWND window) {
  ui.ShowWindow(window, SW_HIDE);
  cleanup_run();
  rt::exit(exit_code_cancelled);
}

void place(HWND window) {
  RECT frame = {0, 0, scaled(client_width), scaled(client_height)};
  if (ui.AdjustWindowRectExForDpi)
    ui.AdjustWindowRectExForDpi(&frame, window_style, FALSE, window_ex_style, view.dpi);
  else
    ui.AdjustWindowRectEx(&frame, window_style, FALSE, window_ex_style);
  RECT work = {0, 0, 0, 0};
  ui.SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  ui.SetWindowPos(window, nullptr, work.left + (work.right - work.left - width) / 2,
                  work.top + (work.bottom - work.top - height) / 2, width, height,
                  SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_TIMER:
      if (filled_width() != view.filled) {
        const RECT bar = scaled(bar_box);
        ui.InvalidateRect(window, &bar, FALSE);
      }
      return 0;
    case WM_PAINT:
      paint(window);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_CLOSE:
      cancel_start(window);
    case WM_DPICHANGED: {
      take_dpi(window, HIWORD(wparam));
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      ui.SetWindowPos(window, nullptr, suggested->left, suggested->top,
                      suggested->right - suggested->left, suggested->bottom - suggested->top,
                      SWP_NOZORDER | SWP_NOACTIVATE);
      ui.InvalidateRect(window, nullptr, FALSE);
      return 0;
    }
    default:
      return ui.DefWindowProcW(window, message, wparam, lparam);
  }
}

HWND open_window() {
  // Only this thread: an application that runs in this process later
  // (reuse) keeps the awareness its own manifest gives it.
  if (ui.SetThreadDpiAwarenessContext)
    ui.SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.hCursor = ui.LoadCursorW(nullptr, IDC_APPSTARTING);
  window_class.lpszClassName = L"QorvelProgress";
  // A second unpacking in the same process finds the class registered.
  ui.RegisterClassExW(&window_class);
  HWND window = ui.CreateWindowExW(window_ex_style, L"QorvelProgress", qorvel_app_product,
                                   window_style, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr,
                                   nullptr, instance, nullptr);
  if (!window) return nullptr;
  view.bar_brush = ui.CreateSolidBrush(bar_colour);
  take_dpi(window, dpi_of(window));
  place(window);
  ui.SetTimer(window, poll_timer, poll_ms, nullptr);
  return window;
}

void show_until_done() {
  if (!bind_ui()) return;
  HWND window = open_window();
  if (!window) return;
  if (InterlockedCompareExchange(&watch.state, shown, loading) != loading) {
    ui.DestroyWindow(window);
    return;
  }
  // Shown once and never hidden until it goes: no flicker on the taskbar.
  ui.ShowWindow(window, SW_SHOWNORMAL);
  for (;;) {
    if (ui.MsgWaitForMultipleObjects(1, &watch.done, FALSE, INFINITE, QS_ALLINPUT) ==
        WAIT_OBJECT_0)
      break;
    MSG message;
    while (ui.PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ui.TranslateMessage(&message);
      ui.DispatchMessageW(&message);
    }
  }
  ui.DestroyWindow(window);
}

DWORD WINAPI watch_thread(void*) {
  if (InterlockedCompareExchange(&watch.state, loading, waiting) != waiting) return 0;
  show_until_done();
  return 0;
}

bool console_image() {
  const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_CUI;
}

}  // namespace

void progress_watch_begin() {
  InterlockedExchange64(&progress_bytes_written, 0);
  InterlockedExchange(&progress_watch_armed, 0);
  if (qorvel_app_progress_after_ms == progress_never || console_image()) return;
  // A second unpacking in one process (reuse, after a guessed directory was
  // given up) starts once the last one's thread has gone.
  if (watch.thread) {
    WaitForSingleObject(watch.thread, INFINITE);
    CloseHandle(watch.thread);
    watch.thread = nullptr;
  }
  watch.state = waiting;
  watch.due = GetTickCount64() + qorvel_app_progress_after_ms;
  InterlockedExchange(&progress_watch_armed, 1);
}

void progress_watch_start_if_due() {
  if (GetTickCount64() < watch.due) return;
  // Only the first thread to find it due goes on.
  if (!InterlockedExchange(&progress_watch_armed, 0)) return;
  if (watch.done)
    ResetEvent(watch.done);
  else
    watch.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!watch.done) return;
  watch.thread = rt::start_thread(watch_thread, nullptr, rt::system_library_stack);
}

DWORD progress_watch_wait_ms() {
  if (!progress_watch_armed) return INFINITE;
  const ULONGLONG now = GetTickCount64();
  return now >= watch.due ? 1 : static_cast<DWORD>(watch.due - now);
}

void progress_watch_end() {
  InterlockedExchange(&progress_watch_armed, 0);
  if (!watch.thread) return;
  SetEvent(watch.done);
  LONG state = InterlockedCompareExchange(&watch.state, finished, waiting);
  if (state == loading) state = InterlockedCompareExchange(&watch.state, finished, loading);
  if (state == shown) WaitForSingleObject(watch.thread, INFINITE);
}
