#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <QVector>

class QLayout;
class QSpacerItem;
class QWidget;
class renderSelector;

// The rows of the renderer list, laid out in the parent widget's layout
// above a spacer of the manager's own that always stays last. It keeps at
// most one row ticked and knows which row is current; what a row stands for
// is only the key it was given. GUI thread only.
class RenderListManager : public QObject {
    Q_OBJECT

public:
    // Starts with ten placeholder rows, the last one ticked, current and
    // showing "Connected".
    explicit RenderListManager(QObject *parent);
    ~RenderListManager() override;
    RenderListManager(const RenderListManager &) = delete;
    RenderListManager &operator=(const RenderListManager &) = delete;

    // Deletes every row at once; no row is current afterwards.
    void clear();
    // Appends an unticked row below the others and moves the current index
    // on by one, so after clear() and n additions the last row is current.
    // The icon is not shown.
    void addRenderer(const QIcon &icon, const QString &name, const QString &key);

    [[nodiscard]] int count() const;
    [[nodiscard]] int currentIndex() const;
    [[nodiscard]] QString currentRendererName() const;
    // Empty when index is not a row.
    [[nodiscard]] QString rendererKey(int index) const;
    [[nodiscard]] QString rendererName(int index) const;

    // Ticks row index alone and makes it current. A row that was unticked
    // reports itself on the way, so currentIndexChanged comes twice for it.
    // An index that is not a row unticks every row.
    void setCurrentIndex(int index);

signals:
    void currentIndexChanged(int index);

private slots:
    void rendererSelected(renderSelector *row);

private:
    [[nodiscard]] renderSelector *createRow();
    [[nodiscard]] bool isRow(int index) const;

    QWidget *const container;
    QLayout *const layout;
    QSpacerItem *spacer = nullptr;  // owned by the layout
    QVector<renderSelector *> rows;
    int current = -1;
};
