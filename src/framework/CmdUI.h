#pragma once
// What an update handler says about one command's menu item and toolbar button. The shell
// starts each pass with the item enabled, unchecked and with its own text, runs the handler,
// then applies what it finds here.

#include <string>

class CCmdUI
{
public:
    explicit CCmdUI(unsigned nID) : m_nID(nID) {}

    unsigned CommandId() const { return m_nID; }

    void Enable(bool bOn = true) { m_bEnabled = bOn; }
    // 0 unchecked, 1 checked, 2 indeterminate.
    void SetCheck(int nCheck = 1) { m_nCheck = nCheck; }
    void SetRadio(bool bOn = true) { m_nCheck = bOn ? 1 : 0; }
    void SetText(const std::string& strText)
    {
        m_strText = strText;
        m_bTextSet = true;
    }

    bool IsEnabled() const { return m_bEnabled; }
    int Check() const { return m_nCheck; }
    bool HasText() const { return m_bTextSet; }
    const std::string& Text() const { return m_strText; }
    // Set by the routing when some handler in the chain answered for the command.
    bool IsHandled() const { return m_bHandled; }
    void SetHandled() { m_bHandled = true; }

private:
    unsigned m_nID;
    bool m_bEnabled = true;
    int m_nCheck = 0;
    bool m_bTextSet = false;
    bool m_bHandled = false;
    std::string m_strText;
};
