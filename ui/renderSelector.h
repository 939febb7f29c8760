#pragma once

#include <QString>
#include <QWidget>

#include <memory>

namespace Ui {
class renderSelect;
}

// One row of the renderer list: a tick box, the renderer's name and a
// "Connected" indicator, plus the renderer's key (its UUID), never shown.
// The list manager owns the rows and keeps them mutually exclusive.
class renderSelector : public QWidget {
    Q_OBJECT

public:
    explicit renderSelector(QWidget *parent = nullptr);
    ~renderSelector() override;
    renderSelector(const renderSelector &) = delete;
    renderSelector &operator=(const renderSelector &) = delete;

    [[nodiscard]] QString key() const;
    void setKey(const QString &key);
    // The name comes from the network, so it is shown as plain text, and on
    // one line so that the row keeps its height; name() gives it back as set.
    [[nodiscard]] QString name() const;
    void setName(const QString &name);

signals:
    // The row became ticked, by the user or by select().
    void rendererEnabled(renderSelector *row);

public slots:
    void select();
    void deselect();
    void connectedON();
    void connectedOFF();

private slots:
    void selectButtonChanged(int state);

private:
    std::unique_ptr<Ui::renderSelect> ui;
    QString key_;
    QString name_;
};
