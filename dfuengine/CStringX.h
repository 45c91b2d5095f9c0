// The engine's text type: a wide string.
#pragma once

#include <string>
#include <utility>

class CStringX {
public:
    CStringX() = default;
    explicit CStringX(std::wstring text) : m_text(std::move(text)) {}
    // The conversion returns a reference to the stored text, so a CStringX can be passed wherever
    // a const std::wstring& is expected.
    operator const std::wstring&() const { return m_text; }
    const std::wstring& Str() const { return m_text; }
    const wchar_t* c_str() const { return m_text.c_str(); }

private:
    std::wstring m_text;
};
