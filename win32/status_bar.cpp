#include "status_bar.h"

// clang-format off
#include <commctrl.h>
// clang-format on

std::wstring LoadResourceString(UINT id) {
    const wchar_t* text = nullptr;
    // With a zero buffer size the call hands out the table's own read-only copy.
    const int length = ::LoadStringW(::GetModuleHandleW(nullptr), id, reinterpret_cast<wchar_t*>(&text), 0);
    return length > 0 ? std::wstring(text, static_cast<std::size_t>(length)) : std::wstring();
}

bool CStatusBar::Create(HWND frame, UINT id) {
    m_hWnd = ::CreateWindowExW(0, STATUSCLASSNAMEW, nullptr, WS_CHILD | WS_VISIBLE | CCS_BOTTOM | SBT_TOOLTIPS, 0, 0, 0,
                               0, frame, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)),
                               ::GetModuleHandleW(nullptr), nullptr);
    return m_hWnd != nullptr;
}

bool CStatusBar::SetIndicators(const std::array<UINT, kPanes>& ids) {
    m_ids = ids;
    ApplyWidths();
    for (int i = 0; i < kPanes; ++i) {
        if (ids[static_cast<std::size_t>(i)] == 0) continue;
        const std::wstring text = LoadResourceString(ids[static_cast<std::size_t>(i)]);
        if (text.empty()) return false;
        SetPaneText(i, text);
    }
    return true;
}

void CStatusBar::SetPaneInfo(int index, UINT id, int width) {
    m_ids[static_cast<std::size_t>(index)] = id;
    m_widths[static_cast<std::size_t>(index)] = width;
    ApplyWidths();
}

void CStatusBar::ApplyWidths() {
    std::array<int, kPanes> rightEdges{};
    int right = 0;
    for (int i = 0; i < kPanes; ++i) {
        right += m_widths[static_cast<std::size_t>(i)] + kPaneBorder;
        rightEdges[static_cast<std::size_t>(i)] = right;
    }
    ::SendMessageW(m_hWnd, SB_SETPARTS, kPanes, reinterpret_cast<LPARAM>(rightEdges.data()));
}

void CStatusBar::SetPaneText(int index, const std::wstring& text) {
    ::SendMessageW(m_hWnd, SB_SETTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.c_str()));
    // Shown by the bar only when the pane cuts the text short.
    ::SendMessageW(m_hWnd, SB_SETTIPTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.c_str()));
}

std::wstring CStatusBar::GetTipText(int index) const {
    wchar_t text[512] = {};
    ::SendMessageW(m_hWnd, SB_GETTIPTEXTW, MAKEWPARAM(index, static_cast<WORD>(std::size(text))),
                   reinterpret_cast<LPARAM>(text));
    return text;
}

std::wstring CStatusBar::GetPaneText(int index) const {
    const auto length = LOWORD(::SendMessageW(m_hWnd, SB_GETTEXTLENGTHW, static_cast<WPARAM>(index), 0));
    std::wstring text(length + 1u, L'\0');
    ::SendMessageW(m_hWnd, SB_GETTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(length);
    return text;
}

RECT CStatusBar::GetItemRect(int index) const {
    RECT rect{};
    if (!::SendMessageW(m_hWnd, SB_GETRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&rect))) rect = {};
    return rect;
}

int CStatusBar::Height() const {
    RECT rect{};
    ::GetWindowRect(m_hWnd, &rect);
    return rect.bottom - rect.top;
}
