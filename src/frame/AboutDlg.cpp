/*
 * Builds the fixed-size About box from top to bottom: icon and program lines, two address links, a
 * note with the donation link, and an OK button. The three links are members laid out among
 * heap-made labels; they get their text first, are attached once placed, and receive their targets
 * last. ShowAboutBox runs the box and returns when it closes.
 */
#include "frame/AboutDlg.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace
{

constexpr int ICON_SIDE = 32; // pixels

// Falls back on the style's information icon when the application has none set, so the head of the
// box is not left blank.
QIcon AboutIcon(const QWidget& dlg)
{
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        icon = dlg.style()->standardIcon(QStyle::SP_MessageBoxInformation);
    return icon;
}

} // namespace

CAboutDlg::CAboutDlg(QWidget* pParent)
    : QDialog(pParent), m_linkWebsite(this), m_linkMail(this), m_linkDonate(this)
{
    setWindowTitle(tr("About Vexmoor"));

    auto* pLayout = new QVBoxLayout(this);
    // The box has one size: the one its contents need.
    pLayout->setSizeConstraint(QLayout::SetFixedSize);

    // Made without a parent; addLayout below passes it to pLayout, which then owns it.
    auto* pHead = new QGridLayout;
    auto* pIcon = new QLabel(this);
    pIcon->setPixmap(AboutIcon(*this).pixmap(ICON_SIDE, ICON_SIDE));
    // Spans two rows, so the icon stands beside both the version line and the description.
    pHead->addWidget(pIcon, 0, 0, 2, 1, Qt::AlignTop);
    pHead->addWidget(new QLabel(tr("Vexmoor, Version 1.0"), this), 0, 1);
    pHead->addWidget(new QLabel(tr("Crops, turns and converts images"), this), 1, 1);
    // Spare width goes to the text column, and the icon column stays as narrow as the icon.
    pHead->setColumnStretch(1, 1);
    pLayout->addLayout(pHead);

    // The links are placed by the layout, but keep the width of their text.
    m_linkWebsite.setText(QString::fromLatin1(VEXMOOR_WEB_ADDRESS));
    m_linkMail.setText(QString::fromLatin1(VEXMOOR_MAIL_ADDRESS));
    m_linkDonate.setText(tr("Donate us!!"));
    auto* pAddresses = new QGridLayout;
    pAddresses->addWidget(new QLabel(tr("Website:"), this), 0, 0, Qt::AlignRight);
    pAddresses->addWidget(&m_linkWebsite, 0, 1, Qt::AlignLeft | Qt::AlignVCenter);
    pAddresses->addWidget(new QLabel(tr("Mail to:"), this), 1, 0, Qt::AlignRight);
    pAddresses->addWidget(&m_linkMail, 1, 1, Qt::AlignLeft | Qt::AlignVCenter);
    pAddresses->setColumnStretch(1, 1);
    pLayout->addLayout(pAddresses);

    pLayout->addWidget(new QLabel(tr("This software is free for non-commercial use.\n"
                                     "If you find it useful, please support its\n"
                                     "development with a donation."),
                                  this));
    pLayout->addWidget(&m_linkDonate, 0, Qt::AlignLeft);

    auto* pOk = new QPushButton(tr("OK"), this);
    pOk->setDefault(true);
    connect(pOk, &QPushButton::clicked, this, &QDialog::accept);
    pLayout->addWidget(pOk, 0, Qt::AlignHCenter);

    // Attach once the links sit in the dialog, so they take its font.
    m_linkWebsite.Attach();
    m_linkMail.Attach();
    m_linkDonate.Attach();
    m_linkWebsite.SetTarget(QString::fromLatin1(VEXMOOR_WEB_ADDRESS));
    m_linkMail.SetTarget(QStringLiteral("mailto:") + QString::fromLatin1(VEXMOOR_MAIL_ADDRESS));
    m_linkDonate.SetTarget(QString::fromLatin1(VEXMOOR_DONATE_ADDRESS));

    // The keyboard starts on OK rather than on a link, so Space closes the box.
    pOk->setFocus();
}

void ShowAboutBox(QWidget* pParent)
{
    // Lives on the stack: exec blocks until the box closes, and the dialog is destroyed on return,
    // before its parent could delete it.
    CAboutDlg dlg(pParent);
    dlg.exec();
}
