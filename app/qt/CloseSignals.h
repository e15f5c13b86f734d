#pragma once

#include <memory>

#include <QObject>

// Turns the signals that end a session or a terminal (SIGTERM, SIGHUP, SIGINT) into
// a Received call on the UI thread, where the window can stop a running update at
// its next safe point and close down in order. The signal handler only writes to a
// socket that the UI thread watches; everything else happens in the event loop.
// Also keeps a gone reader of standard output from ending the program (SIGPIPE).
// One at a time; create it after the application object.
class CloseSignals : public QObject {
  Q_OBJECT

 public:
  CloseSignals();
  ~CloseSignals() override;  // the signals' default actions come back
  CloseSignals(const CloseSignals&) = delete;
  CloseSignals& operator=(const CloseSignals&) = delete;

 signals:
  void Received();

 private:
  struct Watch;
  std::unique_ptr<Watch> watch_;
};
