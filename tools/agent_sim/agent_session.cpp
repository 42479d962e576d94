// The agent's side of the protocol. One thread runs one session; everything the manager sends
// is handled in arrival order while the agent waits for an answer or for its next report.
#include "tools/agent_sim/agent_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>

#include "tools/agent_sim/incoming_apdu.h"
#include "tools/agent_sim/mder_writer.h"

namespace agent_sim {

namespace {

// Plays one agent's session from TCP connect to release on the calling thread. Session associates,
// sends its configuration if the manager does not know it, waits at the start gate, sends its
// reports on schedule and releases. Once connected, these steps wait in serveUntil, which reads
// one APDU at a time through Connection and passes it to handle; the handlers leave answers in
// members or change phase_, and the waiting step tests those. Requests from the manager are
// answered inside the same loop. The first failure text recorded in result_ is kept, and the phase
// Ended stops the waits.
constexpr uint16_t CONFIG_ACCEPTED = 0;
constexpr int32_t AARE_ACCEPTED = 0;
// Also an acceptance, but the manager then needs the configuration before any report, so
// sendConfiguration runs first.
constexpr int32_t AARE_ACCEPTED_UNKNOWN_CONFIG = 3;
constexpr uint16_t RELEASE_NORMAL = 0;
constexpr uint16_t MODIFY_REPLACE = 0;
// Longest single wait in serveUntil. Conditions that change without an APDU, such as the gate
// opening or a transfer running out of time, are noticed within about this long.
constexpr auto kPollStep = std::chrono::milliseconds(10);

// The result code is the index, so the order of the texts is part of the meaning: 3 gives
// accepted-unknown-config, while -1 and 9 give the fallback text.
const char* associateResultText(int32_t result) {
  static constexpr const char* kTexts[] = {
      "accepted", "rejected-permanent", "rejected-transient", "accepted-unknown-config",
      "rejected-no-common-protocol", "rejected-no-common-parameter", "rejected-unknown",
      "rejected-unauthorized", "rejected-unsupported-assoc-version"};
  return result >= 0 && result <= 8 ? kTexts[result] : "unknown result";
}

const char* configResultText(int32_t result) {
  static constexpr const char* kTexts[] = {"accepted-config", "unsupported-config",
                                           "standard-config-unknown"};
  return result >= 0 && result <= 2 ? kTexts[result] : "unknown result";
}

const char* abortReasonText(int32_t reason) {
  static constexpr const char* kTexts[] = {"undefined", "buffer-overflow", "response-timeout",
                                           "configuration-timeout"};
  return reason >= 0 && reason <= 3 ? kTexts[reason] : "unknown reason";
}

// A TCP connection that yields whole APDUs (4-byte header: choice, length).
class Connection {
 public:
  // Timeout means only that no whole APDU is ready yet; it is also returned when part of one has
  // just arrived.
  enum class Read { Apdu, Timeout, Closed };

  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Connects within the timeout; an error text, or empty.
  std::string open(const std::string& host, uint16_t port, uint32_t timeoutMs) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
      return "'" + host + "' is not an IPv4 address";
    }
    // Non-blocking, so that connect returns at once and the poll below can bound the wait; send
    // then has to expect EAGAIN.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return std::string("cannot create a socket: ") + std::strerror(errno);
    // Turns off Nagle's algorithm, so that small APDUs leave at once instead of waiting to be
    // joined with later ones; that delay would show in the measured latencies.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (errno != EINPROGRESS) return connectError(errno);
      pollfd descriptor{fd_, POLLOUT, 0};
      if (::poll(&descriptor, 1, static_cast<int>(timeoutMs)) <= 0) {
        return "no connection within " + std::to_string(timeoutMs) + " ms";
      }
      // The socket becomes writable both when the connection succeeds and when it fails; SO_ERROR
      // tells which.
      int error = 0;
      socklen_t size = sizeof error;
      ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
      if (error != 0) return connectError(error);
    }
    return {};
  }

  // Sends all bytes; false when the connection is gone.
  bool send(const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      // The kernel may take only part of the bytes, so done moves on by what it took. MSG_NOSIGNAL
      // turns a write to a closed connection into an error return instead of a SIGPIPE, which by
      // default ends the process.
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        pollfd descriptor{fd_, POLLOUT, 0};
        ::poll(&descriptor, 1, 100);
      } else {
        return false;
      }
    }
    return true;
  }

  // Hands out an APDU already buffered before touching the socket, so several that arrived
  // together come out one per call, even when the manager closes right after sending them.
  // Otherwise it waits once and receives at most once.
  Read read(Bytes& apdu, int timeoutMs) {
    if (takeApdu(apdu)) return Read::Apdu;
    pollfd descriptor{fd_, POLLIN, 0};
    const int ready = ::poll(&descriptor, 1, timeoutMs);
    if (ready <= 0) return Read::Timeout;
    uint8_t chunk[8192];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n == 0) return Read::Closed;
    if (n < 0) {
      return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Read::Timeout : Read::Closed;
    }
    buffer_.insert(buffer_.end(), chunk, chunk + n);
    return takeApdu(apdu) ? Read::Apdu : Read::Timeout;
  }

 private:
  static std::string connectError(int error) {
    return std::string("cannot connect: ") + std::strerror(error);
  }

  bool takeApdu(Bytes& apdu) {
    if (buffer_.size() < 4) return false;
    // The length field is big-endian and leaves out the header: bytes 01 02 give 258, so the APDU
    // is 262 bytes long. Anything beyond it stays buffered for the next call.
    const size_t length = 4 + (size_t{buffer_[2]} << 8 | buffer_[3]);
    if (buffer_.size() < length) return false;
    apdu.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(length));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(length));
    return true;
  }

  int fd_ = -1;
  // Starts at an APDU header at all times, because bytes are added at the end and only whole APDUs
  // are removed from the front.
  Bytes buffer_;
};

// A PM-segment being transferred: the next entry to send, and the event awaiting confirmation.
struct SegmentTransfer {
  size_t segment = 0;
  // Moves on only when an event is confirmed, so it is also the index the manager's result has to
  // repeat.
  uint32_t next = 0;
  std::optional<uint16_t> awaiting;
  uint32_t awaitedCount = 0;
  SteadyClock::time_point deadline{};
};

// Serves one run, since run() moves the result out at the end. The plan, gate and console are held
// by reference and have to outlive it.
class Session {
 public:
  Session(const AgentPlan& plan, StartGate& gate, SimConsole& console)
      : plan_(plan), gate_(gate), console_(console), number_(plan.identity.number),
        clockBase_(plan.clockBase), clockAnchor_(plan.clockAnchor) {
    // Reporting interval rounded to whole milliseconds: a rate of 3 per second gives 333. A rate
    // of 0 falls back to 1000 and avoids a division by zero.
    const uint32_t intervalMs =
        plan.rate > 0 ? static_cast<uint32_t>(std::lround(1000.0 / plan.rate)) : 1000;
    objects_ = configObjects(*plan.profile, plan.scanner, plan.confirmed, intervalMs);
    if (plan.pmStore) {
      segments_ = storedSegments(*plan.profile, number_, plan.firstStamp);
      // The store becomes one more object, so the configuration report announces it and a GET
      // finds it by handle. Its attributes are computed from segments_, which must be filled
      // first.
      objects_.push_back({MDC_MOC_VMO_PMSTORE, PM_STORE_HANDLE, pmStoreAttributes(segments_)});
    }
  }

  AgentResult run() {
    start_ = SteadyClock::now();
    const bool associated = associate();
    // Every way out of the association phase that is not an association is a failure; those
    // without a reason of their own (a release by the manager before it was complete) get one.
    if (!associated) fail("ended before the association was complete");
    gate_.arrive();
    if (associated) {
      result_.associated = true;
      // No deadline of its own: the wait ends when the gate opens or the association does. The
      // manager's requests are answered meanwhile, so a long wait at the gate does not leave them
      // hanging.
      serveUntil(SteadyClock::time_point::max(), [&] { return gate_.open(); });
      if (phase_ == Phase::Operating) sendReports();
      if (phase_ == Phase::Operating && plan_.holdSeconds > 0) {
        const auto hold = std::chrono::duration_cast<SteadyClock::duration>(
            std::chrono::duration<double>(plan_.holdSeconds));
        serveUntil(SteadyClock::now() + hold, [] { return false; });
      }
      if (phase_ == Phase::Operating) release();
    }
    finish();
    return std::move(result_);
  }

 private:
  // Normally runs from left to right, skipping AwaitingConfigResponse when the manager already
  // knows the configuration; Ended can follow any of the others. The values index kPhases in
  // unexpected(), so both lists must keep the same order.
  enum class Phase { AwaitingAare, AwaitingConfigResponse, Operating, Releasing, Ended };

  // The one confirmed report waiting for its answer. An answer must match both invokeId and
  // eventType; sent is the start of the measured latency and report the number noted as confirmed.
  struct Outstanding {
    uint16_t invokeId;
    uint16_t eventType;
    SteadyClock::time_point sent;
    uint32_t report;
  };

  SteadyClock::time_point answerDeadline() const {
    return SteadyClock::now() + std::chrono::milliseconds(plan_.timeoutMs);
  }

  // The first reason wins. run() can therefore call it with a general text after a failed
  // association without hiding the specific one.
  void fail(const std::string& text) {
    if (result_.failure.empty()) result_.failure = text;
  }

  // The APDU is logged before it is sent, so the log also shows one that could not be delivered.
  // On failure connectionLost has already ended the session, and callers just return.
  bool send(const Bytes& apdu) {
    console_.apdu(number_, '>', apdu.data(), apdu.size());
    if (connection_.send(apdu)) return true;
    connectionLost();
    return false;
  }

  void connectionLost() {
    // A session that has already ended keeps its outcome; losing the connection after the release
    // adds no failure.
    if (phase_ == Phase::Ended) return;
    if (phase_ == Phase::AwaitingAare) {
      fail("turned away: the manager closed the connection before answering the association request");
    } else {
      fail("the manager closed the connection");
    }
    phase_ = Phase::Ended;
  }

  // Serves what the manager sends until done() holds (true), or the deadline passes or the
  // association ends first (false).
  template <typename Done>
  bool serveUntil(SteadyClock::time_point deadline, Done done) {
    while (true) {
      // Tested before the phase, because the answer being waited for can also end the session: an
      // RLRE sets released_ and Ended together, and that has to count as success. It is tested
      // again after each APDU, so the caller can change phase_ before the next buffered one is
      // handled, such as a GET that arrived together with the AARE.
      if (done()) return true;
      if (phase_ == Phase::Ended) return false;
      const auto now = SteadyClock::now();
      // Transfers have no wait of their own; their deadline is checked here, whatever the caller
      // is waiting for. Only the transfer is dropped, and the session goes on.
      if (transfer_ && transfer_->awaiting && now >= transfer_->deadline) {
        console_.problem(number_, "no confirmation of the data of segment " +
                                      std::to_string(segments_[transfer_->segment].instance) + " within " +
                                      std::to_string(plan_.timeoutMs) + " ms: transfer abandoned");
        transfer_.reset();
      }
      if (now >= deadline) return false;
      // Rounded up, so that 0.3 ms left becomes a wait of 1 ms and not a run of zero waits. The
      // minimum is taken in 64 bits because the count for time_point::max() does not fit an int.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
      const int waitMs = static_cast<int>(std::min<int64_t>(left.count(), kPollStep.count()));
      Bytes apdu;
      switch (connection_.read(apdu, waitMs)) {
        case Connection::Read::Apdu:
          handle(apdu);
          break;
        case Connection::Read::Closed:
          connectionLost();
          break;
        case Connection::Read::Timeout:
          break;
      }
    }
  }

  // ---- Association ----------------------------------------------------------------------

  bool associate() {
    const std::string error = connection_.open(plan_.host, plan_.port, plan_.timeoutMs);
    if (!error.empty()) {
      fail(error);
      phase_ = Phase::Ended;
      return false;
    }
    phase_ = Phase::AwaitingAare;
    if (!send(buildAarq(plan_.identity.systemId, plan_.profile->configId))) return false;
    if (!serveUntil(answerDeadline(), [&] { return aareResult_.has_value(); })) {
      if (phase_ != Phase::Ended) fail("no association response within " + std::to_string(plan_.timeoutMs) + " ms");
      return false;
    }
    if (*aareResult_ == AARE_ACCEPTED) {
      phase_ = Phase::Operating;
    } else if (*aareResult_ == AARE_ACCEPTED_UNKNOWN_CONFIG) {
      if (!sendConfiguration()) return false;
    } else {
      fail("association rejected: result " + std::to_string(*aareResult_) + " (" +
           associateResultText(*aareResult_) + ")");
      phase_ = Phase::Ended;
      return false;
    }
    // The manager reads the MDS attributes next; reports wait for that, so that they find
    // the agent known to it.
    if (!serveUntil(answerDeadline(), [&] { return mdsRequested_; }) && phase_ != Phase::Ended) {
      console_.problem(number_, "the manager did not ask for the MDS attributes");
    }
    // A missing request is only reported, but a release or abort during that wait has set Ended,
    // and the association then counts as failed.
    return phase_ == Phase::Operating;
  }

  // Sends the objects as a confirmed event report and waits for the result that carries the same
  // invoke-id. A GET is not answered in this phase, so phase_ must be Operating before the
  // manager's next request is handled.
  bool sendConfiguration() {
    phase_ = Phase::AwaitingConfigResponse;
    configInvokeId_ = nextInvokeId_++;
    const Bytes info = configReportInfo(plan_.profile->configId, objects_);
    if (!send(buildEventReport(configInvokeId_, true, 0, eventTime(), MDC_NOTI_CONFIG, info))) {
      return false;
    }
    if (!serveUntil(answerDeadline(), [&] { return configResult_.has_value(); })) {
      if (phase_ != Phase::Ended) fail("no configuration response within " + std::to_string(plan_.timeoutMs) + " ms");
      return false;
    }
    if (*configResult_ != CONFIG_ACCEPTED) {
      // Recorded before the release, so that a release that goes wrong as well does not replace
      // the real reason.
      fail("configuration not accepted: result " + std::to_string(*configResult_) + " (" +
           configResultText(*configResult_) + ")");
      phase_ = Phase::Operating;  // associated all the same: released properly below
      release();
      return false;
    }
    phase_ = Phase::Operating;
    return true;
  }

  // phase_ changes first, so that an RLRQ from the manager crossing this one is taken as part of
  // the release and not as the manager ending the session. Requests are still answered until the
  // RLRE comes.
  void release() {
    phase_ = Phase::Releasing;
    if (!send(buildRlrq(RELEASE_NORMAL))) return;
    if (!serveUntil(answerDeadline(), [&] { return released_; }) && phase_ != Phase::Ended) {
      fail("no release response within " + std::to_string(plan_.timeoutMs) + " ms");
      phase_ = Phase::Ended;
    }
  }

  void finish() {
    // A release begun by the manager sets released_ as well, so it needs its own flag to be told
    // apart from a finished run.
    result_.completed = result_.associated && result_.failure.empty() && released_ &&
                        !releasedByManager_;
  }

  // ---- Reports --------------------------------------------------------------------------

  uint32_t eventTime() const {
    // RelativeTime counts 1/8 ms from the agent's start.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - start_);
    // 125 microseconds make one unit, so 1 s gives 8000. The cast to 32 bits wraps to 0 after
    // about 6.2 days.
    return static_cast<uint32_t>(static_cast<uint64_t>(elapsed.count() / 125));
  }

  WallTime clockNow() const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        SteadyClock::now() - clockAnchor_);
    return addHundredths(clockBase_, elapsed.count() / 10);
  }

  // Report i is stamped by the schedule; after a Set-Time by the clock that was set.
  WallTime stampOf(uint32_t report) const {
    if (clockSet_) return clockNow();
    const double interval = plan_.rate > 0 ? 100.0 / plan_.rate : 100.0;
    // The interval is multiplied before rounding, so errors do not add up: at 3 reports per
    // second, report 2 falls at 66.67 and is stamped 67 hundredths after the first.
    return addHundredths(plan_.firstStamp, std::llround(interval * report));
  }

  // Does more than build: it also records the values in result_.sent and, for a confirmed report,
  // fills outstanding_. Both happen before sending, so call it once per report and only when the
  // report is to go out.
  Bytes buildReport(uint32_t report) {
    const WallTime stamp = stampOf(report);
    const std::string stampText = formatStamp(stamp);
    const Profile& profile = *plan_.profile;
    const bool multiPerson = isMultiPerson(plan_.form);
    std::vector<PersonObservations> persons;
    for (uint32_t p = 0; p < plan_.persons; ++p) {
      PersonObservations person{static_cast<uint16_t>(p + 1), {}};
      const std::vector<ObservedValue> values = profile.values(number_, report, p);
      for (size_t k = 0; k < profile.objects.size(); ++k) {
        const MetricObject& object = profile.objects[k];
        person.observations.push_back(
            {object.handle, observationAttributes(object, values[k], stamp)});
        // Person ids start at 1; -1 marks values from a form that is not multi-person.
        const int32_t personId = multiPerson ? static_cast<int32_t>(p + 1) : -1;
        if (object.encoding == ValueEncoding::EnumOid) {
          result_.sent.push_back({report, personId, object.typeSymbol, "-", "-", static_cast<double>(values[k].enumCode),
                                  0, values[k].enumSymbol, stampText});
          continue;
        }
        for (size_t j = 0; j < values[k].numbers.size(); ++j) {
          const char* component = j < object.physioSymbols.size() ? object.physioSymbols[j] : "-";
          result_.sent.push_back({report, personId, object.typeSymbol, component, object.unitSymbol,
                                  values[k].numbers[j], object.precision, nullptr, stampText});
        }
      }
      persons.push_back(std::move(person));
    }
    // Only the low 16 bits of the number travel: report 65536 goes out as 0, while result_ keeps
    // the full number.
    const Bytes info = scanReportInfo(plan_.form, AGENT_INITIATED_DATA_REQ_ID,
                                      static_cast<uint16_t>(report & 0xFFFF), persons);
    const uint16_t handle = plan_.scanner == ScannerKind::None ? 0 : SCANNER_HANDLE;
    const uint16_t eventType = scanReportEventType(plan_.form, plan_.scanner);
    const uint16_t invokeId = nextInvokeId_++;
    if (plan_.confirmed) outstanding_ = Outstanding{invokeId, eventType, SteadyClock::now(), report};
    return buildEventReport(invokeId, plan_.confirmed, handle, eventTime(), eventType, info);
  }

  void sendReports() {
    const auto reportsStart = SteadyClock::now() + plan_.firstReportDelay;
    const auto interval = plan_.rate > 0
                              ? std::chrono::duration_cast<SteadyClock::duration>(
                                    std::chrono::duration<double>(1.0 / plan_.rate))
                              : SteadyClock::duration::zero();
    for (uint32_t report = 0; report < plan_.count; ++report) {
      // Measured from the common start and not from the previous report, so delays do not pile up:
      // at 4 per second, report 3 is due after 750 ms. A report already late goes out at once.
      const auto due = reportsStart + interval * report;
      serveUntil(due, [] { return false; });
      if (phase_ != Phase::Operating) return;
      // A skipped report still uses up its number and its place in the schedule, so skipped and
      // sent ones together make up count unless the session ends early.
      if (plan_.scanner != ScannerKind::None && !scannerEnabled_) {
        ++result_.reportsSkipped;
        continue;
      }
      const Bytes apdu = buildReport(report);
      if (!send(apdu)) return;
      const auto sentAt = SteadyClock::now();
      if (result_.reportsSent == 0) result_.firstReport = sentAt;
      result_.lastReport = sentAt;
      ++result_.reportsSent;
      if (!plan_.confirmed) continue;
      // Confirmed reports go one at a time, because outstanding_ holds just one and the next
      // report would overwrite it. Requests that arrive during the wait are answered as usual.
      if (!serveUntil(answerDeadline(), [&] { return !outstanding_.has_value(); })) {
        if (phase_ != Phase::Operating) return;
        console_.problem(number_, "no answer to report " + std::to_string(report) + " within " +
                                      std::to_string(plan_.timeoutMs) + " ms");
        ++result_.reportsUnanswered;
        outstanding_.reset();
      }
      // For confirmed reports the end time includes the wait for the answer.
      result_.lastReport = SteadyClock::now();
    }
  }

  // ---- What the manager sends -----------------------------------------------------------

  void unexpected(const IncomingApdu& in, const Bytes& apdu, const std::string& detail) {
    ++result_.unexpected;
    static constexpr const char* kPhases[] = {"awaiting the association response",
                                              "awaiting the configuration response", "operating",
                                              "releasing", "ended"};
    std::string text = std::string("unexpected ") + incomingKindName(in.kind);
    if (!in.problem.empty()) text += " (" + in.problem + ")";
    if (!detail.empty()) text += " (" + detail + ")";
    text += std::string(" while ") + kPhases[static_cast<int>(phase_)] + ": " +
            SimConsole::hex(apdu.data(), apdu.size());
    console_.problem(number_, text);
  }

  bool associatedPhase() const {
    return phase_ == Phase::AwaitingConfigResponse || phase_ == Phase::Operating ||
           phase_ == Phase::Releasing;
  }

  void handle(const Bytes& apdu) {
    console_.apdu(number_, '<', apdu.data(), apdu.size());
    const IncomingApdu in = decodeIncoming(apdu.data(), apdu.size());
    switch (in.kind) {
      case IncomingKind::Aare:
        if (phase_ == Phase::AwaitingAare) {
          aareResult_ = in.reason;
        } else {
          unexpected(in, apdu, "");
        }
        return;
      case IncomingKind::Rlrq:
        if (!associatedPhase()) return unexpected(in, apdu, "");
        // If this agent has already sent its own RLRQ, the two crossed and the run can still count
        // as completed.
        if (phase_ != Phase::Releasing) {
          releasedByManager_ = true;
          console_.problem(number_, "released by the manager (reason " + std::to_string(in.reason) +
                                        ") after " + std::to_string(result_.reportsSent) + " of " +
                                        std::to_string(plan_.count) + " reports");
        }
        // Sent while the phase is not yet Ended, because connectionLost ignores losses after that.
        send(buildRlre(RELEASE_NORMAL));
        released_ = true;
        phase_ = Phase::Ended;
        return;
      case IncomingKind::Rlre:
        if (phase_ != Phase::Releasing) return unexpected(in, apdu, "");
        released_ = true;
        phase_ = Phase::Ended;
        return;
      case IncomingKind::Abrt:
        fail("aborted by the manager: reason " + std::to_string(in.reason) + " (" +
             abortReasonText(in.reason) + ")");
        phase_ = Phase::Ended;
        return;
      case IncomingKind::EventReportResult:
        return handleEventReportResult(in, apdu);
      case IncomingKind::GetRequest:
        if (!operating()) return unexpected(in, apdu, "");
        return answerGet(in);
      case IncomingKind::SetRequest:
        if (!operating()) return unexpected(in, apdu, "");
        return answerSet(in);
      case IncomingKind::ActionRequest:
        if (!operating()) return unexpected(in, apdu, "");
        return answerAction(in);
      case IncomingKind::ErrorResult:
      case IncomingKind::RejectResult:
        // An error answer to a report: the report stays unconfirmed.
        if (outstanding_ && outstanding_->invokeId == in.invokeId) {
          outstanding_.reset();
          ++result_.reportsUnanswered;
        }
        return unexpected(in, apdu, (in.kind == IncomingKind::ErrorResult ? "error value " : "problem ") +
                                        std::to_string(in.reason) + ", invoke-id " +
                                        std::to_string(in.invokeId));
      default:
        return unexpected(in, apdu, "");
    }
  }

  // Releasing counts as well: until the release is answered, the manager may still send requests
  // or late confirmations.
  bool operating() const { return phase_ == Phase::Operating || phase_ == Phase::Releasing; }

  // Tries in turn the configuration, the outstanding report and the segment data event. The
  // invoke-id alone is not enough; the phase and the payload or event type must fit too. An answer
  // that comes after its timeout finds nothing waiting and is listed as unexpected.
  void handleEventReportResult(const IncomingApdu& in, const Bytes& apdu) {
    if (phase_ == Phase::AwaitingConfigResponse && in.invokeId == configInvokeId_ &&
        in.configResult.has_value()) {
      configResult_ = *in.configResult;
      return;
    }
    if (operating() && outstanding_ && outstanding_->invokeId == in.invokeId &&
        outstanding_->eventType == in.eventType) {
      const std::chrono::duration<double, std::milli> latency = SteadyClock::now() - outstanding_->sent;
      result_.latenciesMs.push_back(latency.count());
      ++result_.reportsConfirmed;
      result_.confirmedReports.push_back(outstanding_->report);
      outstanding_.reset();
      return;
    }
    if (operating() && transfer_ && transfer_->awaiting && *transfer_->awaiting == in.invokeId &&
        in.eventType == MDC_NOTI_SEGMENT_DATA) {
      return segmentDataConfirmed(in, apdu);
    }
    unexpected(in, apdu, "invoke-id " + std::to_string(in.invokeId) +
                             " answers no report awaiting an answer");
  }

  // ---- The PM-store ---------------------------------------------------------------------

  StoredSegment* findSegment(uint16_t instance) {
    for (StoredSegment& segment : segments_) {
      if (segment.instance == instance) return &segment;
    }
    return nullptr;
  }

  void answerPmStoreAction(const IncomingApdu& in) {
    // A refusal is printed in either case, but an answer goes out only if the manager asked for
    // one.
    const auto refuse = [&](const std::string& why, uint16_t error) {
      console_.problem(number_, "PM-store ACTION " + std::to_string(in.actionType) + " refused: " + why);
      if (in.confirmed) send(buildRoer(in.invokeId, error));
    };
    if (in.actionType == MDC_ACT_SEG_GET_INFO || in.actionType == MDC_ACT_SEG_CLR) {
      const std::optional<SegmentSelection> selection = decodeSegmentSelection(in.actionArgs);
      if (!selection) return refuse("its segment selection does not decode", ROER_NOT_ALLOWED_BY_OBJECT);
      if (in.actionType == MDC_ACT_SEG_GET_INFO) {
        // A time range selects every segment: they all lie within any range a test asks for.
        if (in.confirmed) {
          send(buildActionResult(in.invokeId, PM_STORE_HANDLE, MDC_ACT_SEG_GET_INFO,
                                 segmentInfoList(*plan_.profile, segments_, *selection)));
        }
        return;
      }
      // The PM-store clears all segments or listed ones, not by time.
      if (selection->kind == SegmentSelection::Kind::TimeRange) {
        return refuse("segments are not cleared by time", ROER_NOT_ALLOWED_BY_OBJECT);
      }
      // sendSegmentData reads entries by index from event to event, so they must not vanish in
      // between.
      if (transfer_) return refuse("a segment is being transferred", ROER_NOT_ALLOWED_BY_OBJECT);
      for (StoredSegment& segment : segments_) {
        // The segment itself stays in the list, so a later transfer request finds it and answers
        // that it is empty.
        if (selects(*selection, segment.instance)) segment.entries.clear();
      }
      if (in.confirmed) send(buildActionResult(in.invokeId, PM_STORE_HANDLE, MDC_ACT_SEG_CLR, {}));
      return;
    }
    if (in.actionType != MDC_ACT_SEG_TRIG_XFER) {
      return refuse("not supported", ROER_NO_SUCH_ACTION);
    }
    if (in.actionArgs.size() != 2) return refuse("its argument is not an instance number", ROER_NOT_ALLOWED_BY_OBJECT);
    if (transfer_) return refuse("a segment is being transferred", ROER_NOT_ALLOWED_BY_OBJECT);
    // Big-endian: bytes 01 02 name instance 258.
    const auto instance = static_cast<uint16_t>(in.actionArgs[0] << 8 | in.actionArgs[1]);
    StoredSegment* segment = findSegment(instance);
    uint16_t answer = TSXR_SUCCESSFUL;
    if (segment == nullptr) {
      answer = TSXR_FAIL_NO_SUCH_SEGMENT;
    } else if (segment->entries.empty()) {
      answer = TSXR_FAIL_SEGM_EMPTY;
    }
    MderWriter response;
    response.u16(instance);
    response.u16(answer);
    if (in.confirmed) {
      // The answer to the action has to go out before the first data event, which sendSegmentData
      // sends below.
      if (!send(buildActionResult(in.invokeId, PM_STORE_HANDLE, MDC_ACT_SEG_TRIG_XFER, response.take()))) return;
    }
    if (answer != TSXR_SUCCESSFUL) return;
    transfer_.emplace();
    transfer_->segment = static_cast<size_t>(segment - segments_.data());
    sendSegmentData();
  }

  // Sends the next event of the transfer, or ends it when every entry has been confirmed.
  void sendSegmentData() {
    const StoredSegment& segment = segments_[transfer_->segment];
    const auto total = static_cast<uint32_t>(segment.entries.size());
    if (transfer_->next >= total) {
      transfer_.reset();
      return;
    }
    // The last event takes what is left: if an event held at most 50 entries, 120 would go out as
    // 50, 50 and 20.
    const uint32_t count = std::min(ENTRIES_PER_EVENT, total - transfer_->next);
    const uint16_t invokeId = nextInvokeId_++;
    const Bytes info = segmentDataEvent(*plan_.profile, segment, transfer_->next, count);
    transfer_->awaiting = invokeId;
    transfer_->awaitedCount = count;
    transfer_->deadline = answerDeadline();
    if (!send(buildEventReport(invokeId, true, PM_STORE_HANDLE, eventTime(), MDC_NOTI_SEGMENT_DATA, info))) return;
    const MetricObject& metric = plan_.profile->objects.at(0);
    // Entries are recorded only once the event has been sent, but without waiting for its
    // confirmation.
    for (uint32_t i = transfer_->next; i < transfer_->next + count; ++i) {
      result_.segmentEntriesSent.push_back({segment.instance, i, metric.typeSymbol, metric.unitSymbol,
                                            segment.entries[i].value, metric.precision,
                                            formatStamp(segment.entries[i].stamp)});
    }
  }

  // Drives the transfer: each matching result moves it on by one event and calls for the next,
  // until sendSegmentData finds nothing left and clears transfer_.
  void segmentDataConfirmed(const IncomingApdu& in, const Bytes& apdu) {
    const StoredSegment& segment = segments_[transfer_->segment];
    const std::optional<SegmentDataResult> result = decodeSegmentDataResult(in.eventReplyInfo);
    const bool matches = result && result->instance == segment.instance && result->index == transfer_->next &&
                         result->count == transfer_->awaitedCount;
    if (!matches || (result->status & SEVTSTA_MANAGER_CONFIRM) == 0) {
      transfer_.reset();
      return unexpected(in, apdu, matches ? "segment data not confirmed by the manager: transfer abandoned"
                                          : "segment data result that does not match the event: transfer abandoned");
    }
    ++result_.segmentEventsConfirmed;
    transfer_->next += transfer_->awaitedCount;
    transfer_->awaiting.reset();
    sendSegmentData();
  }

  const ConfigObject* findObject(uint16_t handle) const {
    for (const ConfigObject& object : objects_) {
      if (object.handle == handle) return &object;
    }
    return nullptr;
  }

  // The attributes of `all` that `wanted` names, in the order asked for; all when none are.
  static std::vector<Attribute> select(const std::vector<Attribute>& all,
                                       const std::vector<uint16_t>& wanted) {
    if (wanted.empty()) return all;
    std::vector<Attribute> chosen;
    // An id the object does not have is left out without an error, so the answer can be shorter
    // than the request.
    for (uint16_t id : wanted) {
      for (const Attribute& attribute : all) {
        if (attribute.id == id) chosen.push_back(attribute);
      }
    }
    return chosen;
  }

  Attribute operationalState() const {
    const uint16_t state = scannerEnabled_ ? OP_STATE_ENABLED : OP_STATE_DISABLED;
    return {MDC_ATTR_OP_STAT, {static_cast<uint8_t>(state >> 8), static_cast<uint8_t>(state & 0xFF)}};
  }

  void answerGet(const IncomingApdu& in) {
    if (in.handle == 0) {
      // Ends the wait at the end of associate(), whichever attributes were asked for.
      mdsRequested_ = true;
      const std::vector<Attribute> all = mdsAttributes(*plan_.profile, plan_.identity, clockNow());
      send(buildGetResult(in.invokeId, 0, select(all, in.attributeIds)));
      return;
    }
    const ConfigObject* object = findObject(in.handle);
    if (object == nullptr) {
      console_.problem(number_, "GET of unknown object handle " + std::to_string(in.handle) +
                                    " answered with no-such-object-instance");
      send(buildRoer(in.invokeId, ROER_NO_SUCH_OBJECT_INSTANCE));
      return;
    }
    // Worked on as a copy, because the stored attributes keep the state from the start, while
    // scannerEnabled_ may have changed since.
    std::vector<Attribute> attributes = object->attributes;
    for (Attribute& attribute : attributes) {
      if (attribute.id == MDC_ATTR_OP_STAT) attribute = operationalState();
    }
    send(buildGetResult(in.invokeId, in.handle, select(attributes, in.attributeIds)));
  }

  // Only the scanner's Operational-State can be set, to enabled or disabled.
  void answerSet(const IncomingApdu& in) {
    const bool scanner = in.handle == SCANNER_HANDLE && findObject(SCANNER_HANDLE) != nullptr;
    std::optional<bool> enable;
    // All or nothing: one modification of another kind refuses the whole request, and an empty
    // list is refused too. Past the check below, enable therefore always holds a value; if several
    // set the state, the last one wins.
    bool allowed = scanner && !in.modifications.empty();
    for (const Modification& m : in.modifications) {
      const bool stateChange = m.modifyOperator == MODIFY_REPLACE && m.attributeId == MDC_ATTR_OP_STAT &&
                               m.value.size() == 2 && m.value[0] == 0 &&
                               (m.value[1] == OP_STATE_DISABLED || m.value[1] == OP_STATE_ENABLED);
      if (!stateChange) allowed = false;
      else enable = m.value[1] == OP_STATE_ENABLED;
    }
    if (!allowed) {
      console_.problem(number_, "refused a SET of object handle " + std::to_string(in.handle));
      if (in.confirmed) {
        send(buildRoer(in.invokeId, scanner ? ROER_NOT_ALLOWED_BY_OBJECT : ROER_NO_SUCH_OBJECT_INSTANCE));
      }
      return;
    }
    // sendReports looks at this before each report, so the change takes effect from the next one
    // that is due.
    scannerEnabled_ = *enable;
    if (in.confirmed) send(buildSetResult(in.invokeId, in.handle, {operationalState()}));
  }

  void answerAction(const IncomingApdu& in) {
    // Without a store in the plan, its handle falls through to the no-such-object answer below.
    if (plan_.pmStore && in.handle == PM_STORE_HANDLE) return answerPmStoreAction(in);
    if (in.handle != 0) {
      if (in.confirmed) send(buildRoer(in.invokeId, ROER_NO_SUCH_OBJECT_INSTANCE));
      return;
    }
    if (in.actionType != MDC_ACT_SET_TIME) {
      console_.problem(number_, "ACTION " + std::to_string(in.actionType) +
                                    " is not supported: answered with no-such-action");
      if (in.confirmed) send(buildRoer(in.invokeId, ROER_NO_SUCH_ACTION));
      return;
    }
    if (!in.setTime) {
      console_.problem(number_, "Set-Time with an invalid time refused");
      if (in.confirmed) send(buildRoer(in.invokeId, ROER_NOT_ALLOWED_BY_OBJECT));
      return;
    }
    // Base and anchor change together, since clockNow adds the time since the anchor to the base.
    // clockSet_ then makes stampOf follow this clock instead of the schedule.
    clockBase_ = *in.setTime;
    clockAnchor_ = SteadyClock::now();
    clockSet_ = true;
    if (console_.verbose()) {
      console_.out("agent " + std::to_string(number_) + " clock set to " + formatStamp(clockBase_) + "\n");
    }
    if (in.confirmed) send(buildActionResult(in.invokeId, 0, MDC_ACT_SET_TIME, {}));
  }

  const AgentPlan& plan_;
  StartGate& gate_;
  SimConsole& console_;
  const uint32_t number_;
  Connection connection_;
  std::vector<ConfigObject> objects_;
  std::vector<StoredSegment> segments_;
  std::optional<SegmentTransfer> transfer_;
  Phase phase_ = Phase::AwaitingAare;
  SteadyClock::time_point start_;
  // Shared by configuration, reports and segment data, so that their answers can be told apart;
  // wraps from 65535 to 0.
  uint16_t nextInvokeId_ = 0;
  uint16_t configInvokeId_ = 0;
  std::optional<int32_t> aareResult_;
  std::optional<uint16_t> configResult_;
  std::optional<Outstanding> outstanding_;
  bool mdsRequested_ = false;
  bool scannerEnabled_ = true;
  // Set for a release from either side; releasedByManager_ adds that the manager began it.
  bool released_ = false;
  bool releasedByManager_ = false;
  WallTime clockBase_;
  SteadyClock::time_point clockAnchor_;
  bool clockSet_ = false;
  AgentResult result_;
};

}  // namespace

// Blocks until the session is over. The socket is closed when session goes out of scope, after the
// result has been taken.
AgentResult runAgent(const AgentPlan& plan, StartGate& gate, SimConsole& console) {
  Session session(plan, gate, console);
  return session.run();
}

}  // namespace agent_sim
