/*
 * Tests how the renderer list keeps its rows, current index and ticked checkbox in step, driven
 * both by its own methods and by clicks on the rows. The fixture builds a container whose layout
 * already holds a spacer and then the manager, which starts with ten placeholders that fill()
 * replaces with named rows. Helpers read the state back from the widgets, so what the manager
 * reports is compared with what the layout holds. Each signal spy is created just before the step
 * under test, so emissions from the preparation do not count.
 */
#include "ui/RenderListManager.h"

#include "ui/renderSelector.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPointer>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <climits>
#include <ostream>
#include <vector>

namespace {

bool isTicked(const renderSelector *row) {
    return row->findChild<QCheckBox *>("chkboxSelected")->isChecked();
}
bool showsConnected(const renderSelector *row) {
    // isHidden() rather than isVisible(): the container is never shown, so isVisible() would be
    // false for every row.
    return !row->findChild<QRadioButton *>("rbConnected")->isHidden();
}

std::vector<int> emittedIndices(const QSignalSpy &spy) {
    std::vector<int> indices;
    for (const QList<QVariant> &arguments : spy)
        indices.push_back(arguments.at(0).toInt());
    return indices;
}

const QStringList kThreeNames{"Kitchen", "Living room", "Study"};

// The list as the main window holds it: a content widget whose layout
// starts with the form's own spacer.
class RenderListManagerTest : public testing::Test {
protected:
    RenderListManagerTest() {
        // Passing the container installs the layout in it, which has to happen before the manager
        // is created on that container.
        layout = new QVBoxLayout(&container);
        layout->setSpacing(0);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));
        manager = new RenderListManager(&container);
    }

    void fill(const QStringList &names) {
        // Removes the ten placeholders, or the named rows would start at index 10.
        manager->clear();
        for (const QString &name : names)
            manager->addRenderer(QIcon(), name, "uuid:" + name);
    }

    // The rows in layout order, after checking that the form's spacer comes
    // first and the manager's spacer last.
    std::vector<renderSelector *> rowsInLayout() const {
        EXPECT_GE(layout->count(), 2);
        EXPECT_EQ(layout->itemAt(0)->spacerItem()->sizeHint(), QSize(20, 20));
        // spacerItem() is null when the item holds a widget, hence the check before the size
        // policy is read.
        QSpacerItem *last = layout->itemAt(layout->count() - 1)->spacerItem();
        EXPECT_NE(last, nullptr);
        if (last != nullptr) {
            EXPECT_EQ(last->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
            EXPECT_EQ(last->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
        }
        std::vector<renderSelector *> rows;
        // Leaves out the spacers at both ends: three rows make five items, and row 0 is layout
        // item 1.
        for (int i = 1; i < layout->count() - 1; ++i) {
            auto *row = qobject_cast<renderSelector *>(layout->itemAt(i)->widget());
            EXPECT_NE(row, nullptr) << "item " << i;
            rows.push_back(row);
        }
        return rows;
    }

    std::vector<int> tickedRows() const {
        std::vector<int> ticked;
        const std::vector<renderSelector *> rows = rowsInLayout();
        for (int i = 0; i < static_cast<int>(rows.size()); ++i)
            if (isTicked(rows[i]))
                ticked.push_back(i);
        return ticked;
    }

    // click() toggles and emits signals as a user's click does, so a row that is already ticked
    // becomes unticked. at() throws for an index without a row.
    void tickByUser(int index) const { rowsInLayout().at(index)->findChild<QCheckBox *>()->click(); }

    // Owns the layout, the rows placed in it and the manager, and deletes them when the fixture
    // ends.
    QWidget container;
    QVBoxLayout *layout = nullptr;
    RenderListManager *manager = nullptr;  // a child of the container
};

TEST_F(RenderListManagerTest, StartsWithTenPlaceholdersTheLastCurrentAndConnected) {
    EXPECT_EQ(manager->count(), 10);
    EXPECT_EQ(manager->currentIndex(), 9);
    EXPECT_EQ(manager->currentRendererName(), "Render name");
    EXPECT_TRUE(manager->rendererKey(9).isEmpty());

    const std::vector<renderSelector *> rows = rowsInLayout();
    ASSERT_EQ(rows.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(manager->rendererName(i), "Render name");
        EXPECT_EQ(rows[i]->parentWidget(), &container);
        EXPECT_EQ(showsConnected(rows[i]), i == 9);
    }
    EXPECT_EQ(tickedRows(), std::vector<int>{9});
}

TEST_F(RenderListManagerTest, ClearDeletesTheRowsAtOnceAndKeepsTheSpacers) {
    // A QPointer turns null when its object is destroyed, so deletion can be checked without
    // touching a dead row. No event loop runs here, so a row merely scheduled with deleteLater()
    // would still be there.
    std::vector<QPointer<renderSelector>> watched;
    for (renderSelector *row : rowsInLayout())
        watched.emplace_back(row);
    QSignalSpy spy(manager, &RenderListManager::currentIndexChanged);

    manager->clear();

    for (const QPointer<renderSelector> &row : watched)
        EXPECT_TRUE(row.isNull());
    EXPECT_EQ(manager->count(), 0);
    EXPECT_EQ(manager->currentIndex(), -1);
    EXPECT_TRUE(manager->currentRendererName().isEmpty());
    EXPECT_TRUE(rowsInLayout().empty());
    // The current index went from 9 to -1, but clearing does not announce it.
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(RenderListManagerTest, AddedRowsStackInOrderWithTheLastCurrentAndNoneTicked) {
    QSignalSpy spy(manager, &RenderListManager::currentIndexChanged);
    fill(kThreeNames);

    EXPECT_EQ(manager->count(), 3);
    EXPECT_EQ(manager->currentIndex(), 2);
    EXPECT_EQ(manager->currentRendererName(), "Study");
    const std::vector<renderSelector *> rows = rowsInLayout();
    ASSERT_EQ(rows.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i]->name(), kThreeNames[i]);
        EXPECT_EQ(manager->rendererName(i), kThreeNames[i]);
        EXPECT_EQ(manager->rendererKey(i), "uuid:" + kThreeNames[i]);
        EXPECT_FALSE(showsConnected(rows[i]));
    }
    // Adding a row makes it current without ticking it or emitting the signal: the index is 2
    // while no box is ticked.
    EXPECT_TRUE(tickedRows().empty());
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(RenderListManagerTest, RowAddedToThePlaceholdersGoesBelowThemAndMovesCurrentOn) {
    manager->addRenderer(QIcon(), "Study", "uuid:study");

    EXPECT_EQ(manager->count(), 11);
    EXPECT_EQ(manager->currentIndex(), 10);
    const std::vector<renderSelector *> rows = rowsInLayout();
    ASSERT_EQ(rows.size(), 11u);
    EXPECT_EQ(rows.back()->name(), "Study");
    // The tick stays on the last placeholder although row 10 is now current; the two move together
    // only on a tick or setCurrentIndex().
    EXPECT_EQ(tickedRows(), std::vector<int>{9});
}

TEST_F(RenderListManagerTest, IndexQueriesOutsideTheRowsAnswerEmpty) {
    fill(kThreeNames);
    // 3 is the first index past the three rows, and the extreme values would expose a bounds check
    // that overflows. The answers must be null strings, which is stricter than empty.
    for (int index : {-1, 3, 4, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(index);
        EXPECT_TRUE(manager->rendererName(index).isNull());
        EXPECT_TRUE(manager->rendererKey(index).isNull());
    }
}

struct UserTickCase {
    int tickedBefore;  // -1: none
    int ticked;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// UserTickCase. It makes a failing case readable.
void PrintTo(const UserTickCase &c, std::ostream *out) {
    *out << "ticked before " << c.tickedBefore << ", then " << c.ticked;
}

class RenderListManagerUserTickTest : public RenderListManagerTest,
                                      public testing::WithParamInterface<UserTickCase> {};

TEST_P(RenderListManagerUserTickTest, TickingARowUnticksTheOthersAndMakesItCurrent) {
    const UserTickCase &c = GetParam();
    fill(kThreeNames);
    // For {0, 2}, row 0 is ticked before the spy exists. The click on row 2 must then emit 2 once:
    // unticking row 0 as a consequence emits nothing.
    if (c.tickedBefore >= 0)
        tickByUser(c.tickedBefore);
    QSignalSpy spy(manager, &RenderListManager::currentIndexChanged);

    tickByUser(c.ticked);

    EXPECT_EQ(manager->currentIndex(), c.ticked);
    EXPECT_EQ(tickedRows(), std::vector<int>{c.ticked});
    EXPECT_EQ(emittedIndices(spy), std::vector<int>{c.ticked});
}

// After fill() row 2 is already current, so {-1, 2} shows that a tick is announced even when the
// index stays the same.
INSTANTIATE_TEST_SUITE_P(Ticks, RenderListManagerUserTickTest,
                         testing::Values(UserTickCase{-1, 0}, UserTickCase{-1, 1}, UserTickCase{-1, 2},
                                         UserTickCase{0, 2}, UserTickCase{2, 0}));

TEST_F(RenderListManagerTest, UntickingTheCurrentRowKeepsItCurrent) {
    fill(kThreeNames);
    tickByUser(1);
    QSignalSpy spy(manager, &RenderListManager::currentIndexChanged);

    // The second click on the same row clears its tick, which neither changes the index nor emits.
    tickByUser(1);

    EXPECT_EQ(manager->currentIndex(), 1);
    EXPECT_TRUE(tickedRows().empty());
    EXPECT_EQ(spy.count(), 0);
}

struct SetCurrentCase {
    // Used as the test's name, so it may hold only letters, digits and underscores and must be
    // unique.
    const char *label;
    int tickedBefore;  // -1: none
    int index;
    // The indices expected from the signal during setCurrentIndex(), in order.
    std::vector<int> emitted;
    std::vector<int> tickedAfter;
};

void PrintTo(const SetCurrentCase &c, std::ostream *out) { *out << c.label; }

class RenderListManagerSetCurrentTest : public RenderListManagerTest,
                                        public testing::WithParamInterface<SetCurrentCase> {};

TEST_P(RenderListManagerSetCurrentTest, TicksOnlyTheGivenRow) {
    const SetCurrentCase &c = GetParam();
    fill(kThreeNames);
    if (c.tickedBefore >= 0)
        tickByUser(c.tickedBefore);
    QSignalSpy spy(manager, &RenderListManager::currentIndexChanged);

    manager->setCurrentIndex(c.index);

    // An index outside the rows is kept as given: 3 with three rows leaves currentIndex() at 3,
    // clears the tick and emits nothing.
    EXPECT_EQ(manager->currentIndex(), c.index);
    EXPECT_EQ(emittedIndices(spy), c.emitted);
    EXPECT_EQ(tickedRows(), c.tickedAfter);
    // An empty tickedAfter marks the indices without a row, -1 and 3, and keeps them from being
    // used on kThreeNames.
    EXPECT_EQ(manager->currentRendererName(), c.tickedAfter.empty() ? QString() : kThreeNames[c.index]);
}

// An unticked row reports its own tick first, hence two emissions.
INSTANTIATE_TEST_SUITE_P(
    Indices, RenderListManagerSetCurrentTest,
    testing::Values(SetCurrentCase{"MiddleOfUnticked", -1, 1, {1, 1}, {1}},
                    SetCurrentCase{"FirstOfUnticked", -1, 0, {0, 0}, {0}},
                    SetCurrentCase{"LastOfUnticked", -1, 2, {2, 2}, {2}},
                    SetCurrentCase{"AnotherRowTicked", 0, 2, {2, 2}, {2}},
                    SetCurrentCase{"AlreadyTicked", 1, 1, {1}, {1}},
                    SetCurrentCase{"MinusOne", 1, -1, {}, {}},
                    SetCurrentCase{"PastTheEnd", 1, 3, {}, {}}),
    [](const testing::TestParamInfo<SetCurrentCase> &info) { return std::string(info.param.label); });

TEST_F(RenderListManagerTest, SetCurrentIndexOnAnEmptyListTicksNothing) {
    manager->clear();
    QSignalSpy spy(manager, &RenderListManager::currentIndexChanged);
    manager->setCurrentIndex(0);
    // The index is stored although there is no row 0, so the name has to come back empty instead
    // of being read from a missing row.
    EXPECT_EQ(manager->currentIndex(), 0);
    EXPECT_TRUE(manager->currentRendererName().isEmpty());
    EXPECT_EQ(spy.count(), 0);
}

// A parent that cannot hold the rows is reported, and the list still works.
TEST(RenderListManagerParentTest, WorksWithoutALayoutToHoldTheRows) {
    QObject plainParent;
    QWidget widgetWithoutLayout;
    // The cast gives both list entries the type QObject *, without which the list's type could not
    // be deduced.
    for (QObject *parent : {&plainParent, static_cast<QObject *>(&widgetWithoutLayout)}) {
        SCOPED_TRACE(parent->isWidgetType() ? "widget without layout" : "plain object");
        auto *manager = new RenderListManager(parent);
        EXPECT_EQ(manager->count(), 10);
        EXPECT_EQ(manager->currentIndex(), 9);
        manager->clear();
        manager->addRenderer(QIcon(), "Kitchen", "uuid:kitchen");
        manager->addRenderer(QIcon(), "Study", "uuid:study");
        QSignalSpy spy(manager, &RenderListManager::currentIndexChanged);
        manager->setCurrentIndex(0);
        // Two emissions, as for an unticked row in a layout: the row's own tick is reported first,
        // then the call itself.
        EXPECT_EQ(emittedIndices(spy), (std::vector<int>{0, 0}));
        EXPECT_EQ(manager->currentRendererName(), "Kitchen");
        // Ends each manager while its parent is still alive; a QObject removes itself from its
        // parent, so it is not deleted twice.
        delete manager;
    }
}

}  // namespace
