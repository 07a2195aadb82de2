// The link label and the About box, with an opener that records instead of opening.

#include "frame/AboutDlg.h"
#include "frame/HyperLink.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace
{

// The colours a link must show at rest, after a successful open and under the pointer. They are
// compared exactly, so restyling the link means changing them here too.
const QColor LINK_BLUE(0, 0, 238);
const QColor FOLLOWED_PURPLE(85, 26, 139);
const QColor HOT_RED(255, 0, 0);

// Reads the widget's palette, not rendered pixels, so no window has to be shown for the colour
// checks.
QColor TextColour(const QWidget& w)
{
    return w.palette().color(QPalette::WindowText);
}

// Sends what the window system would: a plain move over the label's middle.
void MovePointerOver(CHyperLink& link)
{
    const QPointF ptLocal = QRectF(link.rect()).center();
    // The real cursor moves as well as the event being sent: a later hover check must still find
    // it over the label, which the event alone would not achieve.
    QCursor::setPos(link.mapToGlobal(ptLocal.toPoint()));
    QMouseEvent ev(QEvent::MouseMove, ptLocal, link.mapToGlobal(ptLocal), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&link, &ev);
}

// Only the cursor moves. No move or leave event is sent, so the link has to notice through its
// hover timer, and callers wait with NextHoverCheck before testing the result.
void MovePointerAway(CHyperLink& link)
{
    QCursor::setPos(link.mapToGlobal(link.rect().bottomRight() + QPoint(200, 200)));
}

// Waits for the link's next look at the pointer: its hover timer's tick, handled by then.
::testing::AssertionResult NextHoverCheck(CHyperLink& link)
{
    auto* pTimer = link.findChild<QTimer*>();
    if (!pTimer)
        return ::testing::AssertionFailure() << "the link has no hover timer";
    // wait() returns only after the timeout emission has unwound, so slots connected directly to
    // the same signal have run by then, whatever the order of connection. Ten intervals leave room
    // for a slow machine while still bounding the wait.
    QSignalSpy ticks(pTimer, &QTimer::timeout);
    if (!ticks.wait(10 * CHyperLink::HOVER_CHECK_MS))
        return ::testing::AssertionFailure() << "the hover timer did not tick within "
                                             << 10 * CHyperLink::HOVER_CHECK_MS << " ms";
    return ::testing::AssertionSuccess();
}

// Delivers both events straight to the link without any hit test, so ptLocal may lie outside the
// label. That is how a release after dragging off the link is played. The release carries NoButton
// as its held buttons because nothing is down any more.
void Click(CHyperLink& link, QPoint ptLocal)
{
    QMouseEvent press(QEvent::MouseButtonPress, ptLocal, link.mapToGlobal(ptLocal), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&link, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, ptLocal, link.mapToGlobal(ptLocal),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&link, &release);
}

void Click(CHyperLink& link)
{
    Click(link, link.rect().center());
}

// Installs a recording opener for one test and restores the previous one afterwards.
class HyperLinkTest : public ::testing::Test
{
protected:
    // SetOpener is called on the class, not on one link, so the recorder serves whichever links a
    // test creates, including those inside a dialog. It captures this and so must be taken out
    // again before the fixture is destroyed.
    void SetUp() override
    {
        m_previous = CHyperLink::SetOpener([this](const QUrl& url) {
            m_urls.push_back(url.toString());
            return m_bOpens;
        });
    }
    // GoogleTest runs TearDown even when an ASSERT has ended the test body early, so the recorder
    // does not outlive its fixture.
    void TearDown() override { CHyperLink::SetOpener(m_previous); }

    std::vector<QString> m_urls;
    // What the recorder reports back to the link. With false the address is still recorded, but
    // the link is told that opening failed.
    bool m_bOpens = true;
    CHyperLink::LinkOpener m_previous;
};

TEST_F(HyperLinkTest, HoverTurnsRedAndUnderlinedUntilTheTimerFindsThePointerGone)
{
    CHyperLink link(QStringLiteral("https://example.org/"));
    link.Attach();
    EXPECT_EQ(TextColour(link), LINK_BLUE);
    EXPECT_FALSE(link.font().underline());

    MovePointerOver(link);
    EXPECT_TRUE(link.IsHot());
    EXPECT_EQ(TextColour(link), HOT_RED);
    EXPECT_TRUE(link.font().underline());

    // Still over it: the timer leaves it hot.
    ASSERT_TRUE(NextHoverCheck(link));
    EXPECT_TRUE(link.IsHot());

    // Waiting for a tick matters here, since nothing but the timer is relied on to tell the link
    // that the pointer has left.
    MovePointerAway(link);
    ASSERT_TRUE(NextHoverCheck(link));
    EXPECT_FALSE(link.IsHot());
    EXPECT_EQ(TextColour(link), LINK_BLUE);
    EXPECT_FALSE(link.font().underline());
}

// Walks the colour through its states: hot, followed, hot again, followed, and back to plain after
// a failed open. The text differs from the target, so the recorded address shows which of the two
// was opened.
TEST_F(HyperLinkTest, OpenedTargetTurnsPurpleEvenUnderThePointerAndAFailureUndoesIt)
{
    CHyperLink link(QStringLiteral("Somewhere"));
    link.SetTarget(QStringLiteral("https://example.org/page"));
    link.Attach();

    MovePointerOver(link);
    Click(link);
    ASSERT_EQ(m_urls.size(), 1u);
    EXPECT_EQ(m_urls[0], QStringLiteral("https://example.org/page"));
    EXPECT_TRUE(link.IsFollowed());
    EXPECT_EQ(TextColour(link), FOLLOWED_PURPLE);

    // Moving again over it makes it hot again; leaving shows it followed.
    MovePointerOver(link);
    EXPECT_EQ(TextColour(link), HOT_RED);
    MovePointerAway(link);
    ASSERT_TRUE(NextHoverCheck(link));
    EXPECT_EQ(TextColour(link), FOLLOWED_PURPLE);

    // The pointer is off the link by now, so the colour shows only whether it is followed. The
    // failed attempt is still recorded, which makes two addresses in all.
    m_bOpens = false;
    Click(link);
    EXPECT_EQ(m_urls.size(), 2u);
    EXPECT_FALSE(link.IsFollowed());
    EXPECT_EQ(TextColour(link), LINK_BLUE);
}

// Tries three clicks that must open nothing: on a link before Attach, with the release outside the
// label, and with the right button.
TEST_F(HyperLinkTest, OnlyALeftReleaseOverAnAttachedLinkOpens)
{
    CHyperLink link(QStringLiteral("https://example.org/"));
    Click(link);
    EXPECT_TRUE(m_urls.empty()) << "not attached yet";

    link.Attach();
    // The point is five pixels beyond the right edge, so both press and release miss the label.
    Click(link, QPoint(link.width() + 5, 0));
    QMouseEvent right(QEvent::MouseButtonRelease, QPointF(1, 1), link.mapToGlobal(QPointF(1, 1)),
                      Qt::RightButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&link, &right);
    EXPECT_TRUE(m_urls.empty());
    EXPECT_FALSE(link.IsFollowed());
}

// Attach completes whichever half is missing: text without a target becomes the target, and a
// target without text becomes the text. The tooltip shows the target in both cases.
TEST_F(HyperLinkTest, TextAndTargetFillEachOther)
{
    CHyperLink fromText(QStringLiteral("https://example.org/a"));
    fromText.Attach();
    EXPECT_EQ(fromText.Target(), QStringLiteral("https://example.org/a"));
    EXPECT_EQ(fromText.toolTip(), QStringLiteral("https://example.org/a"));
    EXPECT_EQ(fromText.cursor().shape(), Qt::PointingHandCursor);

    CHyperLink fromTarget;
    fromTarget.SetTarget(QStringLiteral("https://example.org/b"));
    fromTarget.Attach();
    EXPECT_EQ(fromTarget.text(), QStringLiteral("https://example.org/b"));
    EXPECT_EQ(fromTarget.toolTip(), QStringLiteral("https://example.org/b"));
}

TEST_F(HyperLinkTest, FitsToTheUnderlinedTextAndRefitsWhenTheTargetChanges)
{
    QWidget parent;
    CHyperLink link(QStringLiteral("Short"), &parent);
    link.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    link.setGeometry(10, 20, 300, 40);
    link.Attach();
    // The label is measured with the underlined font although it is not underlined at rest, so
    // that hovering cannot make the text outgrow it.
    QFont fontUnderlined = link.font();
    fontUnderlined.setUnderline(true);
    const QFontMetrics fm(fontUnderlined);
    EXPECT_EQ(link.geometry(), QRect(QPoint(10, 20), fm.size(Qt::TextSingleLine, "Short")));

    // A new target keeps the text but fits the label to it again.
    link.setText(QStringLiteral("Rather longer text"));
    link.SetTarget(QStringLiteral("https://example.org/new"));
    EXPECT_EQ(link.text(), QStringLiteral("Rather longer text"));
    EXPECT_EQ(link.toolTip(), QStringLiteral("https://example.org/new"));
    EXPECT_EQ(link.size(), fm.size(Qt::TextSingleLine, "Rather longer text"));
}

TEST_F(HyperLinkTest, FittingKeepsTheAlignedEdge)
{
    // left is a selector and not a position: 0 expects the left edge to stay, 1 the right edge,
    // and 2 the horizontal centre.
    struct Row {
        const char* name;
        Qt::Alignment align;
        int left; // of the fitted label, given its width w
    };
    QWidget parent;
    const QString text = QStringLiteral("Link");
    for (const Row& row : {Row{"left", Qt::AlignLeft | Qt::AlignTop, 0},
                           Row{"right", Qt::AlignRight | Qt::AlignTop, 1},
                           Row{"centre", Qt::AlignHCenter | Qt::AlignVCenter, 2}}) {
        SCOPED_TRACE(row.name);
        CHyperLink link(text, &parent);
        link.setAlignment(row.align);
        // Centres may differ by one pixel because of integer rounding. The box spans x 100 to 300
        // with its centre at 200; a label 30 wide placed at 100 + (201 - 30) / 2 = 185 ends at
        // 214, and its centre comes out as 199.
        const QRect rcBefore(100, 50, 201, 41);
        link.setGeometry(rcBefore);
        link.Attach();
        const QRect rc = link.geometry();
        if (row.left == 0)
            EXPECT_EQ(rc.topLeft(), rcBefore.topLeft());
        else if (row.left == 1)
            EXPECT_EQ(rc.topRight(), rcBefore.topRight());
        else
            EXPECT_LE(std::abs(rc.center().x() - rcBefore.center().x()), 1);
        if (row.align & Qt::AlignVCenter)
            EXPECT_LE(std::abs(rc.center().y() - rcBefore.center().y()), 1);
        else
            EXPECT_EQ(rc.top(), rcBefore.top());
        // Without this check a label that was never fitted would pass the edge checks above, as
        // its geometry would be unchanged.
        EXPECT_LT(rc.width(), rcBefore.width());
    }
}

// Uses the links as the dialog set them up. Attach is not called here, so a link the dialog forgot
// to attach would open nothing and fail the count.
TEST_F(HyperLinkTest, AboutBoxLinksOpenTheirOwnPages)
{
    CAboutDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("About Vexmoor"));
    struct Row {
        CHyperLink& link;
        QString text;
        QString url;
    };
    const Row rows[] = {
        {dlg.WebsiteLink(), VEXMOOR_WEB_ADDRESS, VEXMOOR_WEB_ADDRESS},
        {dlg.MailLink(), VEXMOOR_MAIL_ADDRESS, QStringLiteral("mailto:") + VEXMOOR_MAIL_ADDRESS},
        {dlg.DonateLink(), QStringLiteral("Donate us!!"), VEXMOOR_DONATE_ADDRESS},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(row.link.text(), row.text);
        EXPECT_EQ(row.link.toolTip(), row.url);
        EXPECT_EQ(TextColour(row.link), LINK_BLUE);
        // Emptied for each row so that the count of one covers this link alone.
        m_urls.clear();
        Click(row.link);
        ASSERT_EQ(m_urls.size(), 1u);
        EXPECT_EQ(m_urls[0], row.url);
        EXPECT_EQ(TextColour(row.link), FOLLOWED_PURPLE);
    }

    auto* pOk = dlg.findChild<QPushButton*>();
    ASSERT_NE(pOk, nullptr);
    EXPECT_TRUE(pOk->isDefault());
    // focusWidget() gives the child that will get the focus, so it can be read before the dialog
    // is shown.
    EXPECT_EQ(dlg.focusWidget(), pOk);
    // Shown first because a dialog that was never visible would pass the last check without the
    // button having closed it.
    dlg.show();
    pOk->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_FALSE(dlg.isVisible());
}

} // namespace
