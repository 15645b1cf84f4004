// The status icon's Win32 window. Every user32, shell32 and kernel32 function it needs is
// bound by name from the system folder at its first use, so the program imports none of
// them: a user32.dll or shell32.dll planted beside the program (Downloads) is never loaded,
// and the agent's other commands never map the window libraries at all.
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>

#include "platform/clock.h"
#include "platform/system_function_windows.h"
#include "platform/ui.h"

namespace nimbrel::platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 texts are handed over as they are");
#ifdef _WIN64
// The full structure with hBalloonIcon: older shells take the smaller ones, ours all know it.
static_assert(sizeof(NOTIFYICONDATAW) == 976, "NOTIFYICONDATAW must be the full version");
#endif

constexpr UINT kIconId = 1;
constexpr UINT kIconCallback = WM_APP + 1;  // 0x8001
constexpr UINT_PTR kTimerId = 1;
constexpr UINT kTimerMillis = 5000;
constexpr UINT kMenuStatus = 1;
constexpr UINT kMenuEmail = 2;
constexpr WORD kIconResource = 1;
constexpr WORD kShieldIcon = 32518;                            // IDI_SHIELD
constexpr DWORD kBalloonFlags = NIIF_USER | NIIF_LARGE_ICON;   // 0x24
constexpr UINT kBaseFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;  // 7
constexpr int kAddAttempts = 30;
constexpr std::chrono::seconds kAddRetryWait{2};
const wchar_t* const kClassName = L"NimbrelStatusIcon";

// The function pointer of `fn`, bound at its first use (thread-safe static); nullptr when the
// library or the function is missing. decltype only names the declaration: no import.
#define NIMBREL_BOUND(library, fn)                                                  \
  ([] {                                                                             \
    static const auto bound = bindSystemFunction<decltype(&::fn)>(L##library, #fn); \
    return bound;                                                                   \
  }())
#define USER32(fn) NIMBREL_BOUND("user32.dll", fn)
#define SHELL32(fn) NIMBREL_BOUND("shell32.dll", fn)
#define KERNEL32(fn) NIMBREL_BOUND("kernel32.dll", fn)

const wchar_t* wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// Copies at most `capacity` - 1 units and zeroes the rest.
template <size_t N>
void copyField(wchar_t (&field)[N], const std::u16string& s) {
  ZeroMemory(field, sizeof field);
  const size_t n = s.size() < N - 1 ? s.size() : N - 1;
  for (size_t i = 0; i < n; ++i) field[i] = static_cast<wchar_t>(s[i]);
}

class Win32Ui final : public Ui {
 public:
  bool claimSession() override;
  Status run(const std::u16string& tooltip, TrayEvents& events) override;
  void setTooltip(const std::u16string& tooltip) override;
  void showBalloon(const std::u16string& title, const std::u16string& message) override;
  int box(BoxOwner owner, const std::u16string& text, const std::u16string& caption, unsigned style) override;
  void open(const std::u16string& address) override;

 private:
  static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  BOOL notifyIcon(DWORD action);
  void contextMenu(HWND window);

  HWND window_ = nullptr;
  HICON icon_ = nullptr;
  UINT taskbarCreated_ = 0;
  NOTIFYICONDATAW data_{};
  TrayEvents* events_ = nullptr;
};

// The one window of the process; the procedure is a plain function and finds it here.
std::atomic<Win32Ui*> current{nullptr};

bool Win32Ui::claimSession() {
  auto createMutex = KERNEL32(CreateMutexW);
  if (!createMutex) return false;
  // "Local\": one status icon per logon session. The handle stays open until the process ends.
  HANDLE mutex = createMutex(nullptr, FALSE, L"Local\\NimbrelStatusIcon");
  if (!mutex) return false;
  return GetLastError() != ERROR_ALREADY_EXISTS;
}

BOOL Win32Ui::notifyIcon(DWORD action) {
  auto shellNotifyIcon = SHELL32(Shell_NotifyIconW);
  return shellNotifyIcon ? shellNotifyIcon(action, &data_) : FALSE;
}

Status Win32Ui::run(const std::u16string& tooltip, TrayEvents& events) {
  auto getModuleHandle = KERNEL32(GetModuleHandleW);
  auto loadIcon = USER32(LoadIconW);
  auto registerWindowMessage = USER32(RegisterWindowMessageW);
  auto registerClass = USER32(RegisterClassExW);
  auto createWindow = USER32(CreateWindowExW);
  auto setTimer = USER32(SetTimer);
  auto getMessage = USER32(GetMessageW);
  auto translateMessage = USER32(TranslateMessage);
  auto dispatchMessage = USER32(DispatchMessageW);
  if (!getModuleHandle || !loadIcon || !registerWindowMessage || !registerClass || !createWindow || !setTimer ||
      !getMessage || !translateMessage || !dispatchMessage)
    return Error("the window functions could not be bound");

  events_ = &events;
  current.store(this);
  HINSTANCE instance = getModuleHandle(nullptr);
  icon_ = loadIcon(instance, MAKEINTRESOURCEW(kIconResource));
  // The ARM64 build carries no resources: the system's shield stands in.
  if (!icon_) icon_ = loadIcon(nullptr, MAKEINTRESOURCEW(kShieldIcon));
  taskbarCreated_ = registerWindowMessage(L"TaskbarCreated");

  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &Win32Ui::windowProcedure;
  windowClass.hInstance = instance;
  windowClass.hIcon = icon_;
  windowClass.lpszClassName = kClassName;
  registerClass(&windowClass);
  // A top-level window that is never shown: only top-level windows get the TaskbarCreated
  // broadcast, which a message-only window would miss.
  window_ = createWindow(0, kClassName, L"Nimbrel", 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  if (!window_) return Error("the status icon's window could not be made");

  data_.cbSize = sizeof data_;
  data_.hWnd = window_;
  data_.uID = kIconId;
  data_.uFlags = kBaseFlags;
  data_.uCallbackMessage = kIconCallback;
  data_.hIcon = icon_;
  copyField(data_.szTip, tooltip);
  // At logon the shell may not be ready yet; once it is, TaskbarCreated adds the icon anyway.
  for (int attempt = 1; attempt <= kAddAttempts; ++attempt) {
    if (notifyIcon(NIM_ADD)) break;
    if (attempt < kAddAttempts) clock().sleepFor(kAddRetryWait);
  }
  setTimer(window_, kTimerId, kTimerMillis, nullptr);

  MSG message{};
  while (getMessage(&message, nullptr, 0, 0) > 0) {
    translateMessage(&message);
    dispatchMessage(&message);
  }
  return ok();
}

LRESULT CALLBACK Win32Ui::windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Win32Ui* self = current.load();
  if (self && self->events_) return self->handle(window, message, wParam, lParam);
  auto defWindowProc = USER32(DefWindowProcW);
  return defWindowProc ? defWindowProc(window, message, wParam, lParam) : 0;
}

LRESULT Win32Ui::handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kIconCallback:
      // Default callback mode (uVersion 0): lParam carries the mouse message itself.
      switch (LOWORD(lParam)) {
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK: events_->onShowStatus(); break;
        case WM_RBUTTONUP: contextMenu(window); break;
      }
      return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == kMenuStatus) events_->onShowStatus();
      if (LOWORD(wParam) == kMenuEmail) events_->onEmailSupport();
      return 0;
    case WM_TIMER: events_->onTimer(); return 0;
    case WM_DESTROY: {
      notifyIcon(NIM_DELETE);
      if (auto postQuit = USER32(PostQuitMessage)) postQuit(0);
      return 0;
    }
  }
  if (taskbarCreated_ != 0 && message == taskbarCreated_) {
    // The taskbar was (re)started: the icon must be added again.
    notifyIcon(NIM_ADD);
    return 0;
  }
  auto defWindowProc = USER32(DefWindowProcW);
  return defWindowProc ? defWindowProc(window, message, wParam, lParam) : 0;
}

void Win32Ui::contextMenu(HWND window) {
  auto createPopupMenu = USER32(CreatePopupMenu);
  auto appendMenu = USER32(AppendMenuW);
  auto getCursorPos = USER32(GetCursorPos);
  auto setForegroundWindow = USER32(SetForegroundWindow);
  auto trackPopupMenu = USER32(TrackPopupMenu);
  auto destroyMenu = USER32(DestroyMenu);
  auto postMessage = USER32(PostMessageW);
  if (!createPopupMenu || !appendMenu || !getCursorPos || !setForegroundWindow || !trackPopupMenu || !destroyMenu ||
      !postMessage)
    return;
  HMENU menu = createPopupMenu();
  if (!menu) return;
  appendMenu(menu, MF_STRING, kMenuStatus, L"Nimbrel status");
  appendMenu(menu, MF_STRING, kMenuEmail, L"Email support");
  POINT cursor{};
  getCursorPos(&cursor);
  // Without this the menu stays open when the user clicks elsewhere.
  setForegroundWindow(window);
  // The chosen entry arrives later as WM_COMMAND.
  trackPopupMenu(menu, 0, cursor.x, cursor.y, 0, window, nullptr);
  // TrackPopupMenu's documented requirement for a notification icon's menu: a message to the
  // window after it returns, or the menu opens and closes at once the next time.
  postMessage(window, WM_NULL, 0, 0);
  destroyMenu(menu);
}

void Win32Ui::setTooltip(const std::u16string& tooltip) {
  copyField(data_.szTip, tooltip);
  notifyIcon(NIM_MODIFY);
}

void Win32Ui::showBalloon(const std::u16string& title, const std::u16string& message) {
  copyField(data_.szInfo, message);
  copyField(data_.szInfoTitle, title);
  data_.dwInfoFlags = kBalloonFlags;
  data_.hBalloonIcon = icon_;
  data_.uFlags |= NIF_INFO;
  notifyIcon(NIM_MODIFY);
  // Later modifications (the tooltip) must not show the balloon again.
  data_.uFlags &= ~NIF_INFO;
}

int Win32Ui::box(BoxOwner owner, const std::u16string& text, const std::u16string& caption, unsigned style) {
  HWND ownerWindow = owner == BoxOwner::IconWindow ? window_ : nullptr;
  auto getModuleHandle = KERNEL32(GetModuleHandleW);
  auto loadIcon = USER32(LoadIconW);
  auto messageBoxIndirect = USER32(MessageBoxIndirectW);
  HINSTANCE instance = getModuleHandle ? getModuleHandle(nullptr) : nullptr;
  if (instance && loadIcon && messageBoxIndirect && loadIcon(instance, MAKEINTRESOURCEW(kIconResource))) {
    MSGBOXPARAMSW params{};
    params.cbSize = sizeof params;
    params.hwndOwner = ownerWindow;
    params.hInstance = instance;
    params.lpszText = wide(text);
    params.lpszCaption = wide(caption);
    params.dwStyle = (style & ~0xF0u) | MB_USERICON;
    params.lpszIcon = MAKEINTRESOURCEW(kIconResource);
    if (int answer = messageBoxIndirect(&params); answer != 0) return answer;
  }
  auto messageBox = USER32(MessageBoxW);
  return messageBox ? messageBox(ownerWindow, wide(text), wide(caption), style) : button::kNone;
}

void Win32Ui::open(const std::u16string& address) {
  if (auto shellExecute = SHELL32(ShellExecuteW))
    shellExecute(nullptr, L"open", wide(address), nullptr, nullptr, SW_SHOWNORMAL);
}

std::atomic<Ui*> installed{nullptr};

}  // namespace

Ui& ui() {
  if (Ui* u = installed.load()) return *u;
  static Win32Ui win32;
  return win32;
}

void setUiForTesting(Ui* u) { installed.store(u); }

}  // namespace nimbrel::platform
