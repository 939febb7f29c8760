/*
 * Builds single renderSelector rows, drives them through their public calls or a simulated click,
 * and checks what the child widgets show and which signals come out. The children are private to
 * the form, so the tests reach them by object name with the three lookup helpers. State checks
 * work on a row that was never shown; the tick and height tests show a window first and wait until
 * it is exposed. Parameterised suites run one body over many ticks, markup names and awkward
 * names. A QApplication must exist before any of these widgets is created.
 */
#include "ui/renderSelector.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <ostream>
#include <string>

namespace {

// These lookups depend on the object names set in the form, so renaming a child there breaks the
// tests here. A missing child gives nullptr, which is why the first test asserts on the tick box
// and the indicator before using them.
QCheckBox *tickBox(const renderSelector &row) { return row.findChild<QCheckBox *>("chkboxSelected"); }
QLabel *nameLabel(const renderSelector &row) { return row.findChild<QLabel *>("lblRenderName"); }
QRadioButton *indicator(const renderSelector &row) { return row.findChild<QRadioButton *>("rbConnected"); }

TEST(RenderSelectorTest, NewRowShowsThePlaceholderNameAndHasNoKey) {
    renderSelector row(nullptr);
    EXPECT_EQ(row.objectName(), "renderSelect");
    EXPECT_EQ(row.windowTitle(), "Form");
    EXPECT_EQ(row.size(), QSize(264, 43));
    // The width may grow without limit while the height is capped at 43, so a list can stretch a
    // row sideways only.
    EXPECT_EQ(row.maximumSize(), QSize(QWIDGETSIZE_MAX, 43));
    EXPECT_EQ(row.sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    EXPECT_EQ(row.sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
    EXPECT_EQ(row.name(), "Render name");
    EXPECT_TRUE(row.key().isEmpty());

    ASSERT_NE(tickBox(row), nullptr);
    EXPECT_FALSE(tickBox(row)->isChecked());
    EXPECT_TRUE(tickBox(row)->text().isEmpty());

    QRadioButton *connected = indicator(row);
    ASSERT_NE(connected, nullptr);
    EXPECT_EQ(connected->text(), "Connected");
    // Disabled yet checked: the user cannot toggle the indicator, and its disabled palette colours
    // are the ones that get drawn.
    EXPECT_FALSE(connected->isEnabled());
    EXPECT_TRUE(connected->isCheckable());
    EXPECT_TRUE(connected->isChecked());
    // isHidden() reads the widget's own hidden flag. isVisible() would be false here in any case,
    // because the row itself has not been shown.
    EXPECT_FALSE(connected->isHidden());
}

// The form's tree: which widget sits in which layout, and how tight each is.
TEST(RenderSelectorTest, FormTreeNestsTheWidgetsInTheFrame) {
    renderSelector row(nullptr);
    auto *frame = row.findChild<QFrame *>("frame", Qt::FindDirectChildrenOnly);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->frameShape(), QFrame::StyledPanel);
    EXPECT_EQ(frame->frameShadow(), QFrame::Plain);
    // The casts give the braced list one element type; three different pointer types would not
    // deduce.
    for (QWidget *child : {static_cast<QWidget *>(tickBox(row)), static_cast<QWidget *>(nameLabel(row)),
                           static_cast<QWidget *>(indicator(row))})
        EXPECT_EQ(child->parentWidget(), frame) << child->objectName().toStdString();

    struct Expected {
        const char *name;
        const char *parent;  // the widget or layout it sits in
        int spacing;
    };
    // The parent of a nested layout is the layout that holds it, while the parent of a top-level
    // layout is its widget. So horizontalLayout_2 reports verticalLayout_4, but verticalLayout_4
    // reports the frame.
    const Expected layouts[] = {
        {"verticalLayout_3", "renderSelect", 0}, {"verticalLayout_4", "frame", 0},
        {"horizontalLayout_2", "verticalLayout_4", 2}, {"verticalLayout_2", "horizontalLayout_2", 2},
        {"verticalLayout", "horizontalLayout_2", 2}, {"horizontalLayout", "verticalLayout", 2},
    };
    for (const Expected &e : layouts) {
        SCOPED_TRACE(e.name);
        auto *layout = row.findChild<QLayout *>(e.name);
        ASSERT_NE(layout, nullptr);
        EXPECT_EQ(layout->parent()->objectName(), e.parent);
        EXPECT_EQ(layout->spacing(), e.spacing);
    }
    // Only these two layouts are installed directly on a widget. Margins here would add to the
    // row's height, and SetMinimumSize keeps each widget from shrinking below what its layout
    // needs.
    for (const char *outer : {"verticalLayout_3", "verticalLayout_4"}) {
        auto *layout = row.findChild<QLayout *>(outer);
        EXPECT_EQ(layout->contentsMargins(), QMargins(0, 0, 0, 0)) << outer;
        EXPECT_EQ(layout->sizeConstraint(), QLayout::SetMinimumSize) << outer;
    }

    // The tick box between two stretching spacers; the indicator pushed right.
    auto *tickColumn = row.findChild<QLayout *>("verticalLayout_2");
    // The count is asserted first because itemAt() returns nullptr past the end, and the next
    // lines dereference its result.
    ASSERT_EQ(tickColumn->count(), 3);
    EXPECT_NE(tickColumn->itemAt(0)->spacerItem(), nullptr);
    EXPECT_EQ(tickColumn->itemAt(1)->widget(), tickBox(row));
    EXPECT_NE(tickColumn->itemAt(2)->spacerItem(), nullptr);
    auto *nameColumn = row.findChild<QLayout *>("verticalLayout");
    EXPECT_EQ(nameColumn->itemAt(0)->widget(), nameLabel(row));
    auto *indicatorLine = row.findChild<QLayout *>("horizontalLayout");
    ASSERT_EQ(indicatorLine->count(), 2);
    EXPECT_EQ(indicatorLine->itemAt(0)->spacerItem()->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(indicatorLine->itemAt(1)->widget(), indicator(row));
}

TEST(RenderSelectorTest, IndicatorPaletteIsGreenWhenDisabled) {
    // One row per colour role. Active and inactive share a colour, so two values cover the three
    // groups; Text, for instance, is blue when enabled and green (0, 231, 0) when disabled.
    struct RoleColours {
        QPalette::ColorRole role;
        QColor enabled;  // active and inactive groups
        QColor disabled;
    };
    const RoleColours table[] = {
        {QPalette::WindowText, {0, 231, 0}, {0, 231, 0}},
        {QPalette::Button, {71, 211, 11}, {71, 211, 11}},
        {QPalette::Midlight, {0, 85, 255}, {0, 85, 255}},
        {QPalette::Dark, {0, 231, 0}, {0, 231, 0}},
        {QPalette::Mid, {255, 0, 0}, {255, 0, 0}},
        {QPalette::Text, {0, 0, 255}, {0, 231, 0}},
        {QPalette::ButtonText, {255, 0, 0}, {0, 231, 0}},
        {QPalette::Base, {170, 255, 0}, {170, 255, 127}},
        {QPalette::Window, {170, 255, 127}, {170, 255, 127}},
        {QPalette::Shadow, {255, 0, 255}, {255, 0, 255}},
        {QPalette::Highlight, {0, 0, 127}, {51, 153, 255}},
        {QPalette::Link, {255, 255, 0}, {255, 255, 0}},
        {QPalette::ToolTipText, {85, 0, 127}, {85, 0, 127}},
    };
    renderSelector row(nullptr);
    const QPalette palette = indicator(row)->palette();
    for (const RoleColours &entry : table) {
        SCOPED_TRACE(QMetaEnum::fromType<QPalette::ColorRole>().valueToKey(entry.role));
        // The style is checked as well as the colour, since a brush with no pattern still carries
        // a colour but paints nothing.
        EXPECT_EQ(palette.brush(QPalette::Active, entry.role).style(), Qt::SolidPattern);
        EXPECT_EQ(palette.color(QPalette::Active, entry.role), entry.enabled);
        EXPECT_EQ(palette.color(QPalette::Inactive, entry.role), entry.enabled);
        EXPECT_EQ(palette.color(QPalette::Disabled, entry.role), entry.disabled);
    }
}

enum class Action { Select, Deselect, UserClick };

// One step on a row: its tick before, what is done to it, its tick after, and whether
// rendererEnabled must fire for that step.
struct TickCase {
    const char *label;
    bool tickedBefore;
    Action action;
    bool tickedAfter;
    bool reports;
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a failing case;
// without it the struct would be dumped as raw bytes.
void PrintTo(const TickCase &c, std::ostream *out) { *out << c.label; }

class RenderSelectorTickTest : public testing::TestWithParam<TickCase> {};

TEST_P(RenderSelectorTickTest, ReportsOnlyAFreshTick) {
    const TickCase &c = GetParam();
    renderSelector row(nullptr);
    // The simulated click needs a laid-out window on screen, so each case shows the row and waits
    // for it, even those that only call methods.
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    if (c.tickedBefore)
        row.select();
    // The spy starts after the preparing select(), so the signal from that call is not counted. In
    // SelectTicked, select() runs twice and the spy must still hold nothing.
    QSignalSpy spy(&row, &renderSelector::rendererEnabled);

    switch (c.action) {
    case Action::Select: row.select(); break;
    case Action::Deselect: row.deselect(); break;
    case Action::UserClick: QTest::mouseClick(tickBox(row), Qt::LeftButton); break;
    }

    EXPECT_EQ(tickBox(row)->isChecked(), c.tickedAfter);
    // A fatal check, because reading the first recorded signal below needs one to be there. Its
    // argument must be the row itself, which tells a listener with several rows which one was
    // ticked.
    ASSERT_EQ(spy.count(), c.reports ? 1 : 0);
    if (c.reports) {
        EXPECT_EQ(spy.at(0).at(0).value<renderSelector *>(), &row);
    }
}

// The labels become part of the test names, so they must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    Ticks, RenderSelectorTickTest,
    testing::Values(TickCase{"SelectUnticked", false, Action::Select, true, true},
                    TickCase{"SelectTicked", true, Action::Select, true, false},
                    TickCase{"DeselectTicked", true, Action::Deselect, false, false},
                    TickCase{"DeselectUnticked", false, Action::Deselect, false, false},
                    TickCase{"UserTicks", false, Action::UserClick, true, true},
                    TickCase{"UserUnticks", true, Action::UserClick, false, false}),
    [](const testing::TestParamInfo<TickCase> &info) { return std::string(info.param.label); });

TEST(RenderSelectorTest, IndicatorShowsAndHidesWithoutTouchingTheTick) {
    renderSelector row(nullptr);
    row.select();
    QSignalSpy spy(&row, &renderSelector::rendererEnabled);
    // Called twice in a row to show that hiding is idempotent and does not toggle: one
    // connectedON() is enough to bring the indicator back.
    row.connectedOFF();
    EXPECT_TRUE(indicator(row)->isHidden());
    row.connectedOFF();
    EXPECT_TRUE(indicator(row)->isHidden());
    row.connectedON();
    EXPECT_FALSE(indicator(row)->isHidden());
    EXPECT_TRUE(tickBox(row)->isChecked());
    EXPECT_EQ(spy.count(), 0);
}

TEST(RenderSelectorTest, KeyIsKeptAsGiven) {
    renderSelector row(nullptr);
    // The key is an identifier apart from the shown name, so setting it must leave the placeholder
    // name in place.
    row.setKey("uuid:5d1a2c3e-0000-4000-8000-00e04c000001");
    EXPECT_EQ(row.key(), "uuid:5d1a2c3e-0000-4000-8000-00e04c000001");
    EXPECT_EQ(row.name(), "Render name");
}

// Names come from the network: markup in them must show as the characters
// it is made of.
class RenderSelectorNameTest : public testing::TestWithParam<const char *> {};

TEST_P(RenderSelectorNameTest, MarkupInANameShowsLiterally) {
    const QString name = QString::fromUtf8(GetParam());
    // Guards the test data: a name Qt would not take for rich text would pass the checks below
    // even with the label set to detect its format.
    ASSERT_TRUE(Qt::mightBeRichText(name)) << "a label left to guess would render this as rich text";
    renderSelector row(nullptr);
    row.setName(name);

    QLabel *label = nameLabel(row);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(row.name(), name);
    // Every character takes room, the tags included.
    EXPECT_GE(label->sizeHint().width(), label->fontMetrics().horizontalAdvance(name));
}

INSTANTIATE_TEST_SUITE_P(Markup, RenderSelectorNameTest,
                         testing::Values("<b>x</b>", "<img src=x>", "<a href=\"http://x/\">Kitchen</a>",
                                         "<font color=red>Living room</font>", "<table><tr><td>A</td></tr></table>"));

// Line breaks would push the row past its height, so they show as spaces;
// the name itself is kept, for the list compares it with the network's.
class RenderSelectorHeightTest : public testing::TestWithParam<std::string> {};

TEST_P(RenderSelectorHeightTest, RowNeverGrowsAboveFortyThreePixels) {
    QWidget list;
    auto *layout = new QVBoxLayout(&list);
    const QString name = QString::fromStdString(GetParam());
    // The row is a child of the list widget, which deletes it along with the layout, so the test
    // frees neither.
    auto *row = new renderSelector(&list);
    row->setName(name);
    layout->addWidget(row);
    // The stretch takes the spare height of the 400 pixel window, leaving the row at the height it
    // asks for.
    layout->addStretch();
    list.resize(300, 400);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    EXPECT_LE(row->height(), 43);
    // The first check sees the height the layout gave; this resizes the row to its own size hint,
    // so the second check covers a row outside any layout's control.
    row->adjustSize();
    EXPECT_LE(row->height(), 43);
    EXPECT_EQ(row->name(), name);
}

// Covers an empty name, one far wider than the 300 pixel list, and the different break characters:
// line feed, carriage return with line feed, the Unicode line and paragraph separators, vertical
// tab and form feed.
INSTANTIATE_TEST_SUITE_P(Names, RenderSelectorHeightTest,
                         testing::Values(std::string(), std::string("Kitchen"), std::string(400, 'W'),
                                         std::string("one\ntwo\nthree\nfour\nfive"),
                                         std::string("Kitchen\r\nspeaker\r\n\r\nleft"),
                                         std::string("Study\u2028north\u2029south\vwest\fend")));

TEST(RenderSelectorTest, LineBreaksInANameShowAsSpaces) {
    renderSelector row(nullptr);
    row.setName("Kitchen\r\nspeaker\nleft");
    // A carriage return and line feed together give one space, not two, while name() still returns
    // the text with its breaks.
    EXPECT_EQ(nameLabel(row)->text(), "Kitchen speaker left");
    EXPECT_EQ(row.name(), "Kitchen\r\nspeaker\nleft");
}

}  // namespace
