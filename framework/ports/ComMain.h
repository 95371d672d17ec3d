#pragma once

#include <QByteArray>
#include <QString>

namespace vnt {

class TComPort;

// The port-typing helpers every site window uses on its port.
//
// Coded text is read left to right: '$' sends nothing and waits Delay(5); '^' and a letter
// (either case) send that control character (letter code - 64, "^M" is a carriage return);
// '#' and two hexadecimal digits send that byte; every other character, including a '^' or
// '#' not followed as described, is sent as it is.

// The bytes coded text stands for, pauses left out (checks and tests).
QByteArray DecodeCodedText(const QString& text);

// Writes c when the output buffer has room; otherwise retries up to 270 times, Delay(2) apart.
// When the buffer stays full and the port does not report its flow control as plainly on,
// software and hardware flow control are switched off. Answers false when c could not be
// written (port missing or closed, buffer still full): the caller learns that a character was
// lost instead of sending a different command without knowing it.
bool SendChar(TComPort* port, char c);
// Coded text, no pause between characters. False when any character was lost.
bool TypeText(TComPort* port, const QString& text);
// Coded text with a sleep of ms milliseconds and one pass of the event loop after every
// character, including after a '$'.
bool TypeTextPaced(TComPort* port, const QString& text, int ms);
// Escape sequence, "ATH", then up to four DTR drops until carrier detect is off.
bool HangUp(TComPort* port);
// Case-sensitive data trigger on an open port; 0 when the port is missing or closed.
int ArmTrigger(TComPort* port, const QString& text);
// Removes the trigger when the port is open and the handle is not 0; always answers 0.
int RemoveTrigger(TComPort* port, int handle);

} // namespace vnt
