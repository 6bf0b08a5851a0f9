#include "wait_dialog.h"

#include "ui_waitdialog.h"

#include <QApplication>
#include <QMovie>

WaitDialog::WaitDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::WaitDialog)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);

    // The animation runs for the dialog's whole life, shown or not, and is
    // stretched to the label, which grows with the dialog.
    movie_ = new QMovie(QStringLiteral(":/pic/loading_80px.gif"), QByteArray(), this);
    ui->gif_lab->setScaledContents(true);
    ui->gif_lab->setMovie(movie_);
    movie_->start();
}

WaitDialog::~WaitDialog()
{
    movie_->stop();
    delete ui;
}

void WaitDialog::setText(const QString &text)
{
    ui->text_lab->setText(text);
}

QString WaitDialog::text() const
{
    return ui->text_lab->text();
}

void WaitDialog::showEvent(QShowEvent *event)
{
    qApp->installEventFilter(this);
    QDialog::showEvent(event);
}

void WaitDialog::hideEvent(QHideEvent *event)
{
    qApp->removeEventFilter(this);
    QDialog::hideEvent(event);
}

bool WaitDialog::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        break;
    default:
        return false;
    }
    // Seen by the widget it is for: the native window passes it on to them.
    const auto *widget = qobject_cast<QWidget *>(watched);
    const QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (!widget || !owner || widget->window() != owner)
        return false;
    return !letThrough_ || (widget != letThrough_ && !letThrough_->isAncestorOf(widget));
}
