#pragma once
// The ZeroMQ side of the broker bridges, shared by every bridge client (TWS
// and Futu) and by the scriptable fake bridge of the tests, and the main
// header of the library (zir_bridge).
//
//   zmq_socket.h        one process-wide ZeroMQ context and Socket, a
//                       move-only owner of one socket on it (request,
//                       subscriber, router, publisher)
//   command_exchange.h  one command on a fresh request socket: send the
//                       bytes, read the bridge's text acknowledgement within
//                       a deadline
//   push_receive.h      one published [topic, payload] message from a
//                       subscriber within a deadline
//   text_frames.h       the texts read from frames: UTF-8 checks with a
//                       description of the first bad sequence, Unicode
//                       white-space trimming, the acknowledgement rule
//
// The bridges speak one pattern, which the ZeroMQ guide's reliable
// request-reply clients follow too: subscribe first, then send each command
// on a request socket of its own (a lost reply never wedges a shared
// socket), then wait for the publications with a deadline. Every wait here
// takes a time-out; every receiving socket caps a frame at 64 MiB
// (ZMQ_MAXMSGSIZE) and a message at 16 frames, so nothing a peer sends can
// make a reader hold more than that.
//
// Errors: socket failures are values (ZmqStatus: the ZeroMQ error number,
// EAGAIN for a time-out), never exceptions, so that each client words them
// in its own messages; only memory exhaustion throws. Sockets are not
// thread-safe: one thread owns each.

#include "zir/bridge/command_exchange.h"
#include "zir/bridge/push_receive.h"
#include "zir/bridge/text_frames.h"
#include "zir/bridge/zmq_socket.h"
