#pragma once
// The About box: the program's name and version, links to the web site, to write a mail
// and to the donation page, and an OK button.

#include "frame/HyperLink.h"

#include <QDialog>

class QWidget;

// Where the links lead. The mail link opens "mailto:" followed by the mail address.
inline constexpr char VEXMOOR_WEB_ADDRESS[] = "https://vexmoor.org/";
inline constexpr char VEXMOOR_MAIL_ADDRESS[] = "vexmoor@vexmoor.org";
inline constexpr char VEXMOOR_DONATE_ADDRESS[] = "https://vexmoor.org/donate";

class CAboutDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* pParent = nullptr);

    CHyperLink& WebsiteLink() { return m_linkWebsite; }
    CHyperLink& MailLink() { return m_linkMail; }
    CHyperLink& DonateLink() { return m_linkDonate; }

private:
    // Members, so they go before the dialog takes down its other children.
    CHyperLink m_linkWebsite;
    CHyperLink m_linkMail;
    CHyperLink m_linkDonate;
};

// Runs the About box modally; the answer is of no interest.
void ShowAboutBox(QWidget* pParent);
