/*
 * Runs the library's main-thread work as queued calls on this object, so the work executes on the
 * thread that created it; the object is the registered dispatcher from its construction to its
 * destruction.
 */
#include "QtMainThread.h"

#include <QMetaObject>

namespace framebrowser {

TQtMainThreadDispatcher::TQtMainThreadDispatcher() { kiv::SetMainThreadDispatcher(this); }

TQtMainThreadDispatcher::~TQtMainThreadDispatcher() { kiv::SetMainThreadDispatcher(nullptr); }

void TQtMainThreadDispatcher::RunAndWait(const std::function<void()>& AWork) {
  // Blocks until the work has run there, which keeps the capture by reference valid; a call from
  // that same thread would deadlock.
  QMetaObject::invokeMethod(
      this, [&AWork] { AWork(); }, Qt::BlockingQueuedConnection);
}

void TQtMainThreadDispatcher::Post(std::function<void()> AWork) {
  QMetaObject::invokeMethod(this, std::move(AWork), Qt::QueuedConnection);
}

}  // namespace framebrowser
