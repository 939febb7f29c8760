#include "ui/RenderListManager.h"

#include "ui/renderSelector.h"

#include <QLayout>
#include <QSpacerItem>
#include <QWidget>
#include <QtDebug>

#include <utility>

namespace {

constexpr int kPlaceholderRows = 10;

QLayout *layoutOf(QWidget *widget) { return widget != nullptr ? widget->layout() : nullptr; }

}  // namespace

RenderListManager::RenderListManager(QObject *parent)
    : QObject(parent), container(qobject_cast<QWidget *>(parent)), layout(layoutOf(container)) {
    if (layout == nullptr)
        qWarning("RenderListManager: the parent is not a widget with a layout; the rows are not laid out");

    for (int i = 0; i < kPlaceholderRows; ++i) {
        renderSelector *row = createRow();
        if (layout != nullptr)
            layout->addWidget(row);
        rows.append(row);
    }
    // The row was unticked, so ticking it reports it at once and
    // rendererSelected makes it current.
    rows.last()->select();
    rows.last()->connectedON();

    if (layout != nullptr) {
        spacer = new QSpacerItem(-1, -1, QSizePolicy::Fixed, QSizePolicy::Expanding);
        layout->addItem(spacer);
    }
}

RenderListManager::~RenderListManager() {
    // Without a container nobody else owns the rows.
    if (container == nullptr)
        qDeleteAll(rows);
}

renderSelector *RenderListManager::createRow() {
    auto *row = new renderSelector(container);
    row->deselect();
    row->connectedOFF();
    connect(row, &renderSelector::rendererEnabled, this, &RenderListManager::rendererSelected);
    return row;
}

void RenderListManager::clear() {
    // Deleted at once, not later: a widget leaves its layout as it dies.
    const QVector<renderSelector *> doomed = std::exchange(rows, {});
    qDeleteAll(doomed);
    current = -1;
}

void RenderListManager::addRenderer(const QIcon & /*icon*/, const QString &name, const QString &key) {
    renderSelector *row = createRow();
    row->setName(name);
    row->setKey(key);
    if (layout != nullptr) {
        layout->removeItem(spacer);
        layout->addWidget(row);
        layout->addItem(spacer);
    }
    rows.append(row);
    ++current;
}

int RenderListManager::count() const { return static_cast<int>(rows.size()); }

int RenderListManager::currentIndex() const { return current; }

QString RenderListManager::currentRendererName() const { return rendererName(current); }

bool RenderListManager::isRow(int index) const { return index >= 0 && index < count(); }

QString RenderListManager::rendererKey(int index) const {
    return isRow(index) ? rows.at(index)->key() : QString();
}

QString RenderListManager::rendererName(int index) const {
    return isRow(index) ? rows.at(index)->name() : QString();
}

// The sizes are read afresh on each pass: a slot on currentIndexChanged may
// change the list.
void RenderListManager::setCurrentIndex(int index) {
    current = index;
    for (int j = 0; j < count(); ++j) {
        if (j == current) {
            rows.at(j)->select();  // re-enters rendererSelected when the row was unticked
            emit currentIndexChanged(j);
        } else {
            rows.at(j)->deselect();
        }
    }
}

void RenderListManager::rendererSelected(renderSelector *row) {
    for (int j = 0; j < count(); ++j) {
        if (rows.at(j) == row) {
            current = j;
            emit currentIndexChanged(j);
        } else {
            rows.at(j)->deselect();
        }
    }
}
