#include "sandbox/loombridge/devtools_connection.h"

#include <ws2tcpip.h>

#include "sandbox/common/sandbox_world.h"

namespace {

// A fixed key is allowed: the server only proves that it speaks WebSocket by
// answering with this key's accept value.
constexpr char kKey[] = "dGhlIHNhbXBsZSBub25jZQ==";
// Belongs to kKey: changing one without the other makes Open refuse every server.
constexpr char kAccept[] = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
// A screenshot's answer is the largest message; anything far bigger is not
// the browser speaking.
constexpr size_t kMaxMessage = 64u << 20;

// Sends in pieces of at most 64 KiB, so the length fits send's int, and goes on after a short
// write until nothing is left.
bool SendAll(SOCKET socket, const char* data, size_t size) {
  while (size > 0) {
    int sent = send(socket, data, static_cast<int>(size < 65536 ? size : 65536), 0);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

// One command as the protocol frames it; a session's commands name it.
std::string CommandText(int id, const std::string& method, const json::Value& params,
                        const std::string& sessionId) {
  json::Value command = {{"id", id}, {"method", method},
                         {"params", params.is_null() ? json::Value::object() : params}};
  if (!sessionId.empty()) command["sessionId"] = sessionId;
  return json::Dump(command);
}

}  // namespace

// A false return leaves whatever was set up so far in place; Close, also run by the destructor,
// releases it. The object serves one connection, since Close leaves stopping_ set.
bool DevToolsConnection::Open(int port, const std::string& path, DWORD timeoutMs,
                              std::string* failure) {
  WSADATA data;
  // The comma operator stores the reason and then returns false; the later failure exits have the
  // same form.
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return *failure = "WSAStartup failed", false;
  winsockStarted_ = true;
  InitializeCriticalSection(&lock_);
  lockMade_ = true;
  maskState_ = GetTickCount() ^ GetCurrentProcessId() ^ 0x9E3779B9u;
  // One deadline covers both the connect and the handshake: each wait gets only what the earlier
  // ones left over.
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  auto left = [deadline] {
    ULONGLONG now = GetTickCount64();
    return now >= deadline ? DWORD{0} : static_cast<DWORD>(deadline - now);
  };

  socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket_ == INVALID_SOCKET) return *failure = "no socket", false;
  // Non-blocking just for the connect, so that select can limit it; connect then normally reports
  // WSAEWOULDBLOCK.
  u_long nonBlocking = 1;
  ioctlsocket(socket_, FIONBIO, &nonBlocking);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
      WSAGetLastError() != WSAEWOULDBLOCK)
    return *failure = "connect failed: " + std::to_string(WSAGetLastError()), false;
  // Winsock reports a refused connect in the exception set, so watching it ends the wait early;
  // the socket is then missing from writable.
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_SET(socket_, &writable);
  FD_ZERO(&failed);
  FD_SET(socket_, &failed);
  timeval wait{static_cast<long>(left() / 1000), static_cast<long>(left() % 1000 * 1000)};
  if (select(0, nullptr, &writable, &failed, &wait) <= 0 || !FD_ISSET(socket_, &writable))
    return *failure = "no connection within the time limit", false;
  // Blocking again, so SendAll waits for buffer space rather than failing at once; the send limit
  // below bounds each such wait.
  nonBlocking = 0;
  ioctlsocket(socket_, FIONBIO, &nonBlocking);
  DWORD sendLimit = 5000;
  setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&sendLimit),
             sizeof sendLimit);

  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " +
                        kKey + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (!SendAll(socket_, request.data(), request.size()))
    return *failure = "the handshake could not be sent", false;
  std::string answer;
  size_t end;
  while ((end = answer.find("\r\n\r\n")) == std::string::npos) {
    if (answer.size() > 16384) return *failure = "the handshake's answer is too long", false;
    if (!WaitReadable(left())) return *failure = "no handshake answer within the time limit", false;
    char buffer[4096];
    int got = recv(socket_, buffer, sizeof buffer, 0);
    if (got <= 0) return *failure = "the connection closed during the handshake", false;
    answer.append(buffer, static_cast<size_t>(got));
  }
  std::string head = answer.substr(0, end);
  if (head.compare(0, 9, "HTTP/1.1 ") != 0 || head.compare(9, 3, "101") != 0 ||
      head.find(std::string("Sec-WebSocket-Accept: ") + kAccept) == std::string::npos)
    return *failure = "not a WebSocket answer: " + head.substr(0, head.find('\r')), false;
  // The last recv may have picked up frames behind the blank line. They are kept for ReadLoop,
  // which handles them before it waits for more.
  received_ = answer.substr(end + 4);
  reader_ = CreateThread(nullptr, 0, &DevToolsConnection::ReadLoop, this, 0, nullptr);
  if (!reader_) return *failure = "no reader thread", false;
  return true;
}

// The reader uses these fields without a lock, so set them before Open starts it. A message that
// finds no handler is dropped.
void DevToolsConnection::SetHandlers(MessageHandler onMessage, LostHandler onLost, void* context) {
  onMessage_ = onMessage;
  onLost_ = onLost;
  context_ = context;
}

bool DevToolsConnection::WaitReadable(DWORD timeoutMs) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket_, &readable);
  timeval wait{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000 * 1000)};
  return select(0, &readable, nullptr, nullptr, &wait) > 0;
}

// The caller holds lock_: it keeps frames of different threads from mixing on the socket and
// guards maskState_. The 0x80 in the first byte marks the frame as final, so each message leaves
// unfragmented.
bool DevToolsConnection::SendFrame(int opcode, const std::string& payload) {
  std::string frame;
  frame += static_cast<char>(0x80 | opcode);
  size_t size = payload.size();
  if (size < 126) {
    // The 0x80 here is the mask bit. Sizes below 126 fit beside it; 126 and 127 announce a 2- or
    // 8-byte length, high byte first. A size of 300 gives 126, 0x01, 0x2C.
    frame += static_cast<char>(0x80 | size);
  } else if (size < 65536) {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(size >> 8);
    frame += static_cast<char>(size & 0xFF);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8)
      frame += static_cast<char>((static_cast<unsigned long long>(size) >> shift) & 0xFF);
  }
  // A client masks every frame; the mask need not be secret here.
  maskState_ ^= maskState_ << 13;
  maskState_ ^= maskState_ >> 17;
  maskState_ ^= maskState_ << 5;
  char mask[4];
  for (int i = 0; i < 4; ++i) mask[i] = static_cast<char>((maskState_ >> (8 * i)) & 0xFF);
  frame.append(mask, 4);
  size_t head = frame.size();
  frame += payload;
  for (size_t i = 0; i < size; ++i) frame[head + i] ^= mask[i & 3];
  return SendAll(socket_, frame.data(), frame.size());
}

int DevToolsConnection::Send(const std::string& method, const json::Value& params,
                             const std::string& sessionId) {
  if (socket_ == INVALID_SOCKET || lost()) return 0;
  EnterCriticalSection(&lock_);
  int id = nextId_++;
  bool sent = SendFrame(1, CommandText(id, method, params, sessionId));
  LeaveCriticalSection(&lock_);
  return sent ? id : 0;
}

bool DevToolsConnection::Call(const std::string& method, const json::Value& params,
                              const std::string& sessionId, DWORD timeoutMs, json::Value* result,
                              std::string* failure) {
  if (socket_ == INVALID_SOCKET || lost()) return *failure = "not connected", false;
  Pending pending;
  pending.answered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EnterCriticalSection(&lock_);
  int id = nextId_++;
  pending_[id] = &pending;
  bool sent = SendFrame(1, CommandText(id, method, params, sessionId));
  LeaveCriticalSection(&lock_);
  bool answered = sent && WaitForSingleObject(pending.answered, timeoutMs) == WAIT_OBJECT_0;
  EnterCriticalSection(&lock_);
  pending_.erase(id);
  bool done = pending.done;
  LeaveCriticalSection(&lock_);
  CloseHandle(pending.answered);
  if (!sent) return *failure = method + " could not be sent", false;
  if (!answered || !done)
    return *failure = lost() ? method + ": the connection was lost"
                             : method + ": no answer within the time limit",
           false;
  if (json::Has(pending.message, "error"))
    return *failure = method + ": " +
                      json::Text(json::Member(json::Member(pending.message, "error"), "message")),
           false;
  if (result) *result = json::Member(pending.message, "result");
  return true;
}

DWORD WINAPI DevToolsConnection::ReadLoop(void* context) {
  auto* self = static_cast<DevToolsConnection*>(context);
  self->TakeFrames();  // what came with the handshake's answer
  char buffer[65536];
  while (!self->stopping_ && !self->lost()) {
    // The short wait lets the loop notice stopping_ even when the browser is silent.
    if (!self->WaitReadable(200)) continue;
    int got = recv(self->socket_, buffer, sizeof buffer, 0);
    if (got <= 0) {
      self->MarkLost();
      break;
    }
    self->received_.append(buffer, static_cast<size_t>(got));
    self->TakeFrames();
  }
  return 0;
}

// Takes as many whole frames as received_ holds. A return on too little data consumes nothing, so
// the next call starts again at the same header.
void DevToolsConnection::TakeFrames() {
  while (!lost()) {
    const std::string& data = received_;
    if (data.size() < 2) return;
    unsigned char first = static_cast<unsigned char>(data[0]);
    unsigned char second = static_cast<unsigned char>(data[1]);
    size_t at = 2;
    unsigned long long size = second & 0x7F;
    if (size == 126) {
      if (data.size() < 4) return;
      size = (static_cast<unsigned char>(data[2]) << 8) | static_cast<unsigned char>(data[3]);
      at = 4;
    } else if (size == 127) {
      if (data.size() < 10) return;
      size = 0;
      for (int i = 0; i < 8; ++i) size = (size << 8) | static_cast<unsigned char>(data[2 + i]);
      at = 10;
    }
    // Checked before the size enters any sum, so a huge announced length can neither overflow nor
    // make the buffer grow towards it.
    if (size > kMaxMessage) return MarkLost();
    bool masked = second & 0x80;
    if (data.size() < at + (masked ? 4 : 0) + size) return;
    std::string payload = data.substr(at + (masked ? 4 : 0), static_cast<size_t>(size));
    if (masked)
      for (size_t i = 0; i < payload.size(); ++i) payload[i] ^= data[at + (i & 3)];
    // data is received_ itself, so the payload and mask bytes must be read before this erase.
    received_.erase(0, at + (masked ? 4 : 0) + static_cast<size_t>(size));

    int opcode = first & 0x0F;
    bool final = first & 0x80;
    if (opcode == 8) return MarkLost();  // the browser closes
    // A ping may arrive between the fragments of a message; message_ is left alone so the next
    // fragment still fits.
    if (opcode == 9) {                   // ping
      EnterCriticalSection(&lock_);
      SendFrame(10, payload);
      LeaveCriticalSection(&lock_);
      continue;
    }
    if (opcode == 10) continue;  // pong
    if (opcode == 1 || opcode == 2) message_.clear();
    else if (opcode != 0) return MarkLost();
    message_ += payload;
    // The check above limits single frames; this one limits their sum.
    if (message_.size() > kMaxMessage) return MarkLost();
    if (final) {
      std::string text;
      text.swap(message_);
      Deliver(text);
    }
  }
}

void DevToolsConnection::Deliver(const std::string& text) {
  json::Value message;
  if (!json::Parse(text, &message)) return;
  if (json::Has(message, "id")) {
    int id = static_cast<int>(json::Integer(json::Member(message, "id")));
    EnterCriticalSection(&lock_);
    auto found = pending_.find(id);
    if (found != pending_.end()) {
      found->second->message = message;
      found->second->done = true;
      SetEvent(found->second->answered);
      LeaveCriticalSection(&lock_);
      return;
    }
    LeaveCriticalSection(&lock_);
  }
  if (onMessage_) onMessage_(context_, message);
}

void DevToolsConnection::MarkLost() {
  // The exchange lets only the first caller through, so the handler runs at most once.
  if (InterlockedExchange(&lost_, 1) != 0) return;
  EnterCriticalSection(&lock_);
  for (auto& waiting : pending_) SetEvent(waiting.second->answered);
  LeaveCriticalSection(&lock_);
  // An end that Close asked for is not reported.
  if (!stopping_ && onLost_) onLost_(context_);
}

// The reader goes first because it uses the socket and the lock. Each part is skipped when absent,
// so this also works after a failed Open or a second time. Call it from another thread than the
// reader, which would otherwise wait for itself.
void DevToolsConnection::Close() {
  InterlockedExchange(&stopping_, 1);
  if (reader_) {
    // The reader looks at the stop flag at least every 200 ms.
    if (WaitForSingleObject(reader_, 5000) == WAIT_TIMEOUT) shutdown(socket_, SD_BOTH);
    WaitForSingleObject(reader_, 5000);
    CloseHandle(reader_);
    reader_ = nullptr;
  }
  if (socket_ != INVALID_SOCKET) {
    closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }
  if (winsockStarted_) {
    WSACleanup();
    winsockStarted_ = false;
  }
  if (lockMade_) {
    DeleteCriticalSection(&lock_);
    lockMade_ = false;
  }
}
