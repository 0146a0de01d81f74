// One WebSocket to a browser's DevTools endpoint on loopback, over plain
// Winsock with the framing done here (RFC 6455), and the protocol's commands
// and answers on top. Every wait has a time limit: the connect, the handshake,
// each answer. A reader thread of its own receives; events, and answers no
// one waits for, go to the handler on that thread.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <map>
#include <string>

#include "sandbox/loombridge/json_message.h"

class DevToolsConnection {
 public:
  // Called on the reader thread: for an event, and for an answer to Send().
  using MessageHandler = void (*)(void* context, const json::Value& message);
  // Called once on the reader thread when the connection ends unasked.
  using LostHandler = void (*)(void* context);

  DevToolsConnection() = default;
  DevToolsConnection(const DevToolsConnection&) = delete;
  DevToolsConnection& operator=(const DevToolsConnection&) = delete;
  ~DevToolsConnection() { Close(); }

  // Connects to 127.0.0.1:port and upgrades to a WebSocket at path. On
  // failure, why it failed.
  bool Open(int port, const std::string& path, DWORD timeoutMs, std::string* failure);
  void SetHandlers(MessageHandler onMessage, LostHandler onLost, void* context);

  // A command, waited for up to timeoutMs. The answer's "result" goes to
  // result; false on an error answer, a time-out or a lost connection (then
  // failure says which).
  bool Call(const std::string& method, const json::Value& params,
            const std::string& sessionId, DWORD timeoutMs, json::Value* result,
            std::string* failure);
  // A command nobody waits for; its id, or 0 when it could not be sent.
  int Send(const std::string& method, const json::Value& params,
           const std::string& sessionId);
  void Close();
  bool lost() const { return lost_ != 0; }

 private:
  struct Pending {
    HANDLE answered;
    json::Value message;
    bool done = false;
  };

  static DWORD WINAPI ReadLoop(void* self);
  bool SendFrame(int opcode, const std::string& payload);
  bool WaitReadable(DWORD timeoutMs);
  void TakeFrames();
  void Deliver(const std::string& text);
  void MarkLost();

  SOCKET socket_ = INVALID_SOCKET;
  HANDLE reader_ = nullptr;
  volatile LONG stopping_ = 0;
  volatile LONG lost_ = 0;
  CRITICAL_SECTION lock_;  // pending_, nextId_, the socket's sending side
  bool lockMade_ = false;
  bool winsockStarted_ = false;
  int nextId_ = 1;
  std::map<int, Pending*> pending_;
  std::string received_;  // bytes not yet made into frames
  std::string message_;   // a fragmented message so far
  MessageHandler onMessage_ = nullptr;
  LostHandler onLost_ = nullptr;
  void* context_ = nullptr;
  unsigned maskState_ = 0;
};
