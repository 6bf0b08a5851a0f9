// The small borderless box with a loading animation and one line of text
// that the main window shows while it is busy (taking a photo, say). While
// shown it keeps the user's input from its parent window, all but what
// letThrough names, and never blocks its caller.
#pragma once

#include <QDialog>
#include <QPointer>

class QMovie;

namespace Ui {
class WaitDialog;
}

class WaitDialog : public QDialog
{
    Q_OBJECT
public:
    explicit WaitDialog(QWidget *parent = nullptr);
    ~WaitDialog() override;

    // Shown from now on, also when set while the dialog is hidden.
    void setText(const QString &text);
    QString text() const;
    QMovie *movie() const { return movie_; }
    // Input to `widget` and its children still reaches them while the dialog
    // shows: the title bar of the window, whose close button ends what the
    // dialog waits for. A modal dialog would block the whole window.
    void letThrough(QWidget *widget) { letThrough_ = widget; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Ui::WaitDialog *ui;
    QMovie *movie_ = nullptr;
    QPointer<QWidget> letThrough_;
};
