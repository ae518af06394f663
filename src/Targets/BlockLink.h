#pragma once
// The block link: datagrams (UDP 13538) that a remote target sends to one block's
// window. A datagram is a sequence of MessagePack values whose first value is a text
// with the block's UUID in its standard text form; the whole datagram goes to that
// block's open window, which reads the rest.

#include <QtCore/QByteArray>

#include <string>

// The text of the datagram's first value when it is a text or a number; empty when the
// datagram does not start with exactly such a value (or cannot be read). Never throws.
std::string BlockLinkUUIDText(const QByteArray& datagram);
