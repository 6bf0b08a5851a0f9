/*
 * Runs an attempt on a single-shot timer owned by the application object: restart resets the
 * interval and arms the timer on the application's thread, and each failed attempt doubles the
 * interval up to the longest, or waits less when nextWithin asked for sooner.
 */
#include "retry_schedule.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

RetrySchedule::RetrySchedule(QString what, int firstMs, int longestMs, std::function<bool()> attempt)
    : what_(std::move(what)), firstMs_(firstMs), longestMs_(longestMs), attempt_(std::move(attempt)),
      intervalMs_(firstMs)
{
}

void RetrySchedule::restart(int soonestMs)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return;
    // Runs on the application object's thread, whichever thread calls, so the timer is made and
    // started there only.
    QMetaObject::invokeMethod(application, [this, soonestMs] {
        intervalMs_ = firstMs_;
        startTimer(soonestMs >= 0 ? qMin(soonestMs, intervalMs_) : intervalMs_);
    });
}

void RetrySchedule::nextWithin(int ms)
{
    soonestMs_ = soonestMs_ >= 0 ? qMin(soonestMs_, ms) : ms;
}

void RetrySchedule::startTimer(int milliseconds)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!timer_) {
        // Goes with the application object, before the stores that own a
        // schedule (process-wide objects destroyed at exit).
        timer_ = new QTimer(application);
        timer_->setSingleShot(true);
        QObject::connect(timer_, &QTimer::timeout, application, [this] {
            // Cleared first so only a nextWithin call made during this attempt counts: with
            // interval 1000 doubled to 2000, nextWithin(300) makes the next try 300 ms away.
            soonestMs_ = -1;
            if (attempt_())
                return;
            intervalMs_ = qMin(2 * intervalMs_, longestMs_);
            const int next = soonestMs_ >= 0 ? qMin(soonestMs_, intervalMs_) : intervalMs_;
            qDebug().noquote() << what_ << "not stored yet; next try in" << next << "ms";
            startTimer(next);
        });
    }
    timer_->start(milliseconds);
}
