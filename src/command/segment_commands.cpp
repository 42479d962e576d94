// Commands on an agent's PM-store segments: segment information (the one command that waits
// for the agent's answer), clearing, transfer, and the PM-store's attributes.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "src/command/command_handlers.h"
#include "src/command/dispatcher.h"
#include "src/command/segment_commands.h"
#include "src/common/console.h"
#include "src/common/result_codes.h"
#include "src/documents/documents.h"
#include "src/interpretation/values.h"
#include "src/manager/agent_table.h"
#include "src/manager/senders.h"

namespace {


// Packs two decimal digits into one byte, tens in the high four bits and units in the low four: 24
// becomes 0x24, which is 36. Hundreds are dropped, so 124 gives 0x24 as well; a four-digit year
// has to be split before it comes here.
MachineInteger toBcd(int32_t value) { return ((value / 10 % 10) << 4) | (value % 10); }

// Owns a SegmSelection value on the stack and releases what it holds.
struct Selection {
  // Starts zeroed, so the destructor has a defined value to work on even when buildSelection gave
  // up before filling it.
  SegmSelection value{};
  // Runs on every way out of the form functions, so a list that was filled halfway when an element
  // could not be added is released too.
  ~Selection() { freeValue(&DEF_SegmSelection, &value, true); }
};

// Tells buildSelection which kind of selection to make from the remaining words; the getseginfo
// and clearseg commands share it, each form paired with its own FormTexts.
enum class SelectionForm { All, List, Range };

// The refusals and answers of one command form.
struct FormTexts {
  // Used when the index word is missing. An index that is given but matches no operating agent is
  // answered through answerNoAgent instead, whatever the form.
  const char* noAgentAnswer;
  const char* noAgentLog;
  const char* noHandleAnswer;
  const char* noHandleLog;
  // Answer for a handle below 1; the log line for that case is the same in all forms and stands in
  // readTarget.
  const char* badHandleAnswer;
  const char* failed;     // answer of a failed request; the log is it between line ends
  const char* succeeded;  // commands that answer at once (clearseg, getPMattrib)
};

// The getseginfo forms have no success text, because their successful answer is the result
// document that handle_getSegInfo sends.
constexpr FormTexts kGetAll{"Insufficient number of parameters to process getseginfo -all. Agent Index not specified",
                            "\nNot enough parameters to process getseginfo -all. Agent Index not specified\n",
                            "Insufficient number of parameters to process GET_SEG_INFO -all. Object Handle not specified.",
                            "\nNot enough parameters to process GET_SEG_INFO -all. Object Handle not specified.\n",
                            "Illegal Value for a count", "Handling the getseginfo command failed", nullptr};
constexpr FormTexts kGetList{"Insufficient number of parameters to process getseginfo -list. Agent Index not specified",
                             "\nNot enough parameters to process GET_SEG_INFO -list. Agent Index not specified\n",
                             "Insufficient number of parameters to process getseginfo -list. No count found.",
                             "\nNot enough parameters to process GET_SEG_INFO -list. No count found.\n",
                             "Illegal Value for a count", "Handling the GET_SEGMENT_INFO command failed", nullptr};
constexpr FormTexts kGetRange{"Insufficient number of parameters",
                              "\nNot enough parameters to process GET_SEG_INFO -range. Agent Index not specified\n",
                              "Insufficient number of parameters",
                              "\nNot enough parameters to process GET_SEG_INFO -range. No count found.\n",
                              "Illegal Value for an Object Handle", "Handling the GET_SEGMENT_INFO command failed",
                              nullptr};
// The clearseg forms need a success text: they answer as soon as the request has been handed to
// the sender, without waiting for the agent.
constexpr FormTexts kClearAll{"Not enough parameters to process CLR_SEG -all. Agent Index not specified",
                              "\nNot enough parameters to process CLR_SEG -all. Agent Index not specified\n",
                              "Not enough parameters to process CLR_SEG -all. Object Handle not specified",
                              "\nNot enough parameters to process CLR_SEG -all. Object Handle not specified.\n",
                              "Illegal Value for Object Handle", "Handling the CLR_SEG command failed",
                              "Handling the CLR_SEG command Successful"};
constexpr FormTexts kClearList{"Not enough parameters to process CLR_SEG -list. Agent Index not specified",
                               "\nNot enough parameters to process CLR_SEG -list. Agent Index not specified\n",
                               "Not enough parameters to process CLR_SEG -list. No count found.",
                               "\nNot enough parameters to process CLR_SEG -list. No count found.\n",
                               "Illegal Value for Object Handle", "Handling the GET_SEGMENT_INFO command failed",
                               "Handling the GET_SEGMENT_INFO command successful"};
constexpr FormTexts kClearRange{"Not enough parameters to process CLR_SEG -range. Agent Index not specified",
                                "\nNot enough parameters to process CLR_SEG -range. Agent Index not specified\n",
                                "Not enough parameters to process CLR_SEG -range. No count found.",
                                "\nNot enough parameters to process CLR_SEG -range. No count found.\n",
                                "Illegal Value for Object Handle", "Handling the CLR_SEGMENT_INFO command failed",
                                "Handling the CLR_SEGMENT_INFO command successful"};

constexpr FormTexts kGetPmAttrib{"Not enough parameters to process GET_PM_STORE_ATTRIB. Agent Index not specified",
                                 "\nNot enough parameters to process GET_PM_STORE_ATTRIB. Agent Index not specified\n",
                                 "Not enough parameters to process GET_PM_STORE_ATTRIB. Object Handle not specified.",
                                 "\nNot enough parameters to process GET_PM_STORE_ATTRIB. Object Handle not specified.\n",
                                 "Illegal Value for Object Handle", "Handling the GET_PM_STORE_ATTRIB command failed",
                                 "Handling the GET_PM_STORE_ATTRIB command successful"};

// Logs and answers with the same text, then hands back the refusal code, so a caller can end with
// a single return statement.
int32_t failCommand(const ConnectionHandle& connection, const char* text) {
  consoleErr("\n%s\n", text);
  answerError(connection, text);
  return RESULT_COMMAND_REFUSED;
}

// The date words of -range, split at blanks and slashes: month, day, year twice. False when a
// number is missing.
bool readRange(std::string_view rest, AbsTimeRange& range) {
  // Collects all numbers first and assigns them by position afterwards: "03/15/2024 04/01/2024"
  // gives 3, 15, 2024, 4, 1, 2024.
  std::vector<int32_t> numbers;
  std::string word;
  // Ends the current word. An empty word adds no number, so doubled blanks or a blank beside a
  // slash do not shift the positions of the numbers that follow.
  const auto flush = [&] {
    if (!word.empty()) numbers.push_back(readNumber(word));
    word.clear();
  };
  for (char c : rest) {
    if (c == ' ' || c == '/') {
      flush();
    } else {
      word += c;
    }
  }
  // The last word has no separator behind it, so it must be ended here or the second year would be
  // missing.
  flush();
  // Fewer than six numbers cannot fill both dates. Numbers after the sixth are ignored.
  if (numbers.size() < 6) return false;
  AbsoluteTime* times[2] = {&range.from_time, &range.to_time};
  for (int i = 0; i < 2; ++i) {
    AbsoluteTime& time = *times[i];
    // Clears the whole time first, so the fields not assigned below are zero.
    time = AbsoluteTime{};
    // The second date starts three numbers further on: for i = 1 the month, day and year are
    // numbers 3, 4 and 5, counted from 0.
    time.month = toBcd(numbers[static_cast<size_t>(3 * i)]);
    time.day = toBcd(numbers[static_cast<size_t>(3 * i + 1)]);
    const int32_t year = numbers[static_cast<size_t>(3 * i + 2)];
    // Century and year within it are coded separately: 2024 splits into 20 and 24, stored as 0x20
    // and 0x24. The year is taken as typed, so a plain 24 gives century 0.
    time.century = toBcd(year / 100);
    time.year = toBcd(year % 100);
  }
  return true;
}

// Builds the selection of a form from the words after the handle. 0; RESULT_REQUEST_NOT_SENT
// when an instance cannot be added; RESULT_COMMAND_REFUSED for a date that cannot be read (then
// nothing is sent: a half-read date is no selection).
int32_t buildSelection(SelectionForm form, CommandWords& words, SegmSelection& selection) {
  switch (form) {
    case SelectionForm::All:
      // The tag must match the member of the union that is filled, since it is what tells later
      // readers, freeValue among them, which member holds the value.
      selection.present = SegmSelection::PR_all_segments;
      selection.choice.all_segments = 0;
      return 0;
    case SelectionForm::List:
      selection.present = SegmSelection::PR_segm_id_list;
      // Takes every remaining word as an instance number until the words run out. With no words
      // left the list stays empty and the result is still 0.
      for (std::optional<std::string_view> word = words.next(); word; word = words.next()) {
        const int32_t instance = readNumber(*word);
        // Negative numbers are skipped without an error, and the rest of the list is still used; 0
        // is kept.
        if (instance < 0) continue;
        // Allocated one by one from the C heap because the list stores pointers. Once setOfAdd
        // succeeds the list owns the element, and it is released with the selection.
        auto* element = static_cast<MachineInteger*>(std::calloc(1, sizeof(MachineInteger)));
        if (element != nullptr) *element = instance;
        if (element == nullptr || setOfAdd(&selection.choice.segm_id_list, element) != 0) {
          // An element that was not added still belongs to this function; after a failed
          // allocation this frees a null pointer, which does nothing. Elements added earlier stay
          // in the selection for its owner to release.
          std::free(element);
          consoleErr("\nFailed ADD Sequence");
          return RESULT_REQUEST_NOT_SENT;
        }
      }
      return 0;
    case SelectionForm::Range:
      selection.present = SegmSelection::PR_abs_time_range;
      // Takes the rest of the line in one piece, because the slashes inside the dates are
      // separators that readRange handles itself.
      if (!readRange(words.rest(), selection.choice.abs_time_range)) {
        consoleErr("\nError in parameters for date\n");
        return RESULT_COMMAND_REFUSED;
      }
      return 0;
  }
  return RESULT_REQUEST_NOT_SENT;
}

// A checked pair: index is the slot in agentTable, not the number the user typed, and handle is at
// least 1. Whether the handle names a PM-store is still open.
struct Target {
  int32_t index;
  int32_t handle;
};

// Reads n and handle with the form's refusals and finds the operating agent. Empty when the
// command has been answered already (*result holds its result).
std::optional<Target> readTarget(CommandWords& words, const ConnectionHandle& connection, const FormTexts& texts,
                                 int32_t* result) {
  // Both words must be present before either value is judged, so a missing handle is reported even
  // when the index is useless.
  const std::optional<std::string_view> indexWord = words.next();
  if (!indexWord) {
    *result = refuse(connection, texts.noAgentAnswer, texts.noAgentLog);
    return std::nullopt;
  }
  const std::optional<std::string_view> handleWord = words.next();
  if (!handleWord) {
    *result = refuse(connection, texts.noHandleAnswer, texts.noHandleLog);
    return std::nullopt;
  }
  const int32_t handle = readNumber(*handleWord);
  // Checked before the agent is looked up, so an illegal handle gets its own refusal even if the
  // agent does not exist.
  if (handle < 1) {
    *result = refuse(connection, texts.badHandleAnswer, "\nIllegal Value for Object Handle \n");
    return std::nullopt;
  }
  const int64_t databaseIndex = readNumber(*indexWord);
  // Translates the typed index into the slot that the table and the senders work with; the two
  // numbers need not be equal.
  const std::optional<int32_t> index = findOperatingAgent(databaseIndex);
  if (!index) {
    // The answer repeats the number the user typed. The command then counts as handled, with
    // result 0, unlike the refusals above.
    answerNoAgent(connection, databaseIndex, NO_AGENT_FOUND);
    *result = 0;
    return std::nullopt;
  }
  return Target{*index, handle};
}

// Builds the complete document before sending anything: when an element or the text cannot be made
// it returns false and the connection has received nothing from here.
bool sendSegmentInfoResult(int32_t index, const PmStoreServiceInfo& pmStore, const ConnectionHandle& connection) {
  AgentSlot& slot = agentTable[index];
  ResultDocument document = NewResultDocument(ELEMENT_SEGMENT_INFO_RESULT);
  if (!document) return false;
  // The agent is named to the client by its serial number; the slot index stays internal.
  const std::string serial = formatInteger(static_cast<int32_t>(slot.serialNum.load()));
  const std::string handle = formatInteger(pmStore.objHandle);
  if (AddTextElement(document.root, ELEMENT_AGENT_INDEX, serial.c_str()) == nullptr ||
      AddTextElement(document.root, ELEMENT_OBJECT_HANDLE, handle.c_str()) == nullptr) {
    return false;
  }
  {
    // Keeps the segment list from changing while it is read. The block ends before the document is
    // serialized and sent, so the agent's services are not locked during output.
    std::lock_guard<std::mutex> lock(slot.servicesMutex);
    // Each segment becomes one instance element with number, label and status. A store without
    // segments still gives a valid answer, holding just the agent index and the handle.
    for (const SegmentRecord& segment : pmStore.segments) {
      xmlNode* instance = AddTextElement(document.root, ELEMENT_INSTANCE, nullptr);
      if (instance == nullptr ||
          AddTextElement(instance, ELEMENT_INSTANCE_NUMBER, formatInteger(segment.instanceNumber).c_str()) == nullptr ||
          AddTextElement(instance, ELEMENT_INSTANCE_LABEL, segment.label.c_str()) == nullptr ||
          AddTextElement(instance, ELEMENT_INSTANCE_STATUS, segment.operationalState != 0 ? "ACTIVE" : "INACTIVE") ==
              nullptr) {
        return false;
      }
    }
  }
  // Moves the document into the serializer; it must not be used after this line.
  std::optional<std::string> text = SerializeDocument(std::move(document));
  if (!text) return false;
  sendDocumentText(connection, *text);
  return true;
}

// Runs one getseginfo form from words to answer: target, selection, then the request and its wait.
// Every failure from the selection onwards is answered here, so the functions it calls for those
// steps just return codes.
int32_t runGetSegInfoForm(SelectionForm form, const FormTexts& texts, CommandWords& words,
                          const ConnectionHandle& connection) {
  int32_t result = 0;
  const std::optional<Target> target = readTarget(words, connection, texts, &result);
  if (!target) return result;
  // Lives until this function returns, and so through the whole wait for the agent.
  Selection selection;
  const int32_t built = buildSelection(form, words, selection.value);
  // Kept apart from the other failures because it has its own answer, and buildSelection has
  // logged it already.
  if (built == RESULT_REQUEST_NOT_SENT) {
    answerError(connection, "Failed ADD Sequence");
    return built;
  }
  // The order matters: with an unreadable date the right side is not evaluated and no request goes
  // out. A timeout, an unknown PM-store and a failed send all end in the same answer and the same
  // code, so the precise code is not passed on.
  if (built != 0 || handle_getSegInfo(target->handle, target->index, connection, selection.value) != 0) {
    consoleErr("\nHandling the GET_SEGMENT_INFO command failed\n");
    answerError(connection, texts.failed);
    return RESULT_COMMAND_REFUSED;
  }
  return 0;
}

// Same steps as the getseginfo form, but without a wait.
int32_t runClearSegForm(SelectionForm form, const FormTexts& texts, CommandWords& words,
                        const ConnectionHandle& connection) {
  int32_t result = 0;
  const std::optional<Target> target = readTarget(words, connection, texts, &result);
  if (!target) return result;
  Selection selection;
  const int32_t built = buildSelection(form, words, selection.value);
  if (built == RESULT_REQUEST_NOT_SENT) return built;
  if (built != 0 || sendClearSegments(target->index, findPmStore(target->index, target->handle), selection.value) != 0) {
    return failCommand(connection, texts.failed);
  }
  // Success here means that the request was sent; it does not tell whether the agent has cleared
  // the segments.
  answerSuccess(connection, texts.succeeded);
  return 0;
}

}  // namespace

int32_t handle_getSegInfo(int32_t handle, int32_t index, const ConnectionHandle& connection,
                          const SegmSelection& selection) {
  // The shared pointer keeps the record, with the mutex and condition waited on below, alive for
  // the whole call, even if the table drops it meanwhile.
  const std::shared_ptr<PmStoreServiceInfo> pmStore = findPmStore(index, handle);
  if (!pmStore) {
    consoleErr("\n No service Info found for Object Handle %d\n", handle);
    return RESULT_FAILED;
  }
  // Counts from the current whole second, so the real wait is between 2 and 3 seconds: a call at
  // 10.9 s gets the deadline 13 s, 2.1 s away. The time spent sending counts too, as the deadline
  // is fixed before the request.
  const auto deadline =
      std::chrono::system_clock::time_point(std::chrono::seconds(std::time(nullptr))) + std::chrono::seconds(3);
  {
    // Held from before the request until the wait, so the answer cannot slip in between.
    std::unique_lock<std::mutex> lock(pmStore->segInfoWait.mutex);
    consoleOut("\nMUTEX LOCKED in handle_getSegInfo\n");
    // Remembers the signal count before the request goes out; the answer is recognized by the
    // count having changed since.
    const uint64_t seen = pmStore->segInfoWait.signals;
    // Runs with the wait's mutex held, so the sender must not lock that same mutex on this thread.
    const int32_t sent = sendGetSegmentInfo(index, pmStore, selection);
    if (sent != 0) {
      consoleErr("\nSending the GET_SEGMENT_INFO command failed\n");
      return sent;
    }
    // The wait releases the mutex, which lets the answering thread count its signal. Comparing
    // counts makes a spurious wakeup go back to waiting. Any change ends the wait, whichever
    // request to this PM-store caused it.
    if (!pmStore->segInfoWait.condition.wait_until(lock, deadline,
                                                   [&] { return pmStore->segInfoWait.signals != seen; })) {
      // The wait reports a timeout as plain false and sets no errno, so the error code is named
      // here and returned below.
      consoleErr("\npthread_cond_timedwait %s\n", std::strerror(ETIMEDOUT));
      consoleErr("\nCall to Get Seg Info timed out\n");
      return ETIMEDOUT;
    }
  }
  // Called after the wait's mutex has been released, so it is not held together with
  // servicesMutex. The signal carries no data: the segments are read from the PM-store record.
  if (!sendSegmentInfoResult(index, *pmStore, connection)) return RESULT_NOT_BUILT;
  return 0;
}

// Takes the option word off the line and leaves the rest for the form's function. The option must
// match exactly, including case.
int32_t runGetSegInfo(CommandWords& words, const ConnectionHandle& connection) {
  const std::optional<std::string_view> option = words.next();
  if (!option) {
    consoleErr("\nNot enough parameters to process getseginfo");
    answerError(connection, "Insufficient number of parameters");
    return RESULT_COMMAND_REFUSED;
  }
  if (*option == "-all") return runGetSegInfoForm(SelectionForm::All, kGetAll, words, connection);
  if (*option == "-list") return runGetSegInfoForm(SelectionForm::List, kGetList, words, connection);
  if (*option == "-range") return runGetSegInfoForm(SelectionForm::Range, kGetRange, words, connection);
  // An unknown option is answered as an error but returns 0, whereas a missing option returns the
  // refusal code.
  consoleErr("\nIllegal parameter for GET SEG INFO command\n");
  answerError(connection, "Illegal parameter for GET SEG INFO command");
  return 0;
}

// Chooses the form as runGetSegInfo does, with the same split between a missing option (refused)
// and an unknown one (answered, result 0).
int32_t runClearSeg(CommandWords& words, const ConnectionHandle& connection) {
  const std::optional<std::string_view> option = words.next();
  if (!option) {
    consoleErr("\nNot enough parameters to process CLR_SEG");
    answerError(connection, "Not enough parameters to process CLR_SEG");
    return RESULT_COMMAND_REFUSED;
  }
  if (*option == "-all") return runClearSegForm(SelectionForm::All, kClearAll, words, connection);
  if (*option == "-list") return runClearSegForm(SelectionForm::List, kClearList, words, connection);
  if (*option == "-range") return runClearSegForm(SelectionForm::Range, kClearRange, words, connection);
  consoleErr("\nIllegal parameter for CLR_SEG_INFO command\n");
  answerError(connection, "Illegal parameter for CLR_SEG_INFO command");
  return 0;
}

// Reads its words itself instead of through readTarget, because a third word, the instance number,
// has to be present before the agent is looked up.
int32_t runTxferSeg(CommandWords& words, const ConnectionHandle& connection) {
  const std::optional<std::string_view> indexWord = words.next();
  if (!indexWord) {
    return refuse(connection, "Insufficient number of parameters",
                  "\nNot enough parameters to process TX_SEG. Agent Index not specified\n");
  }
  const std::optional<std::string_view> handleWord = words.next();
  if (!handleWord) {
    return refuse(connection, "Not enough parameters to process TX_SEG. Object Handle not specified.",
                  "\nNot enough parameters to process TX_SEG. Object Handle not specified.\n");
  }
  const int32_t handle = readNumber(*handleWord);
  if (handle < 1) return refuse(connection, "Illegal Value for Object Handle", "\nIllegal Value for Object Handle \n");
  const std::optional<std::string_view> instanceWord = words.next();
  if (!instanceWord) {
    return refuse(connection, "Not enough parameters to process TX_SEG. Instance Number not specified.",
                  "\nNot enough parameters to process TX_SEG. Instance Number not specified.\n");
  }
  const int64_t databaseIndex = readNumber(*indexWord);
  const std::optional<int32_t> index = findOperatingAgent(databaseIndex);
  if (!index) {
    answerNoAgent(connection, databaseIndex, NO_AGENT_FOUND);
    return 0;
  }
  // The value is judged after the agent lookup, so for an unknown agent the user learns about the
  // agent first, even if the instance number is illegal as well.
  const int32_t instance = readNumber(*instanceWord);
  consoleOut("\nInstance Number: %lld\n", static_cast<long long>(instance));
  // Stricter than the -list forms, which accept instance 0: a transfer needs a number of at least
  // 1.
  if (instance < 1) {
    return refuse(connection, "Illegal Value for Instance Number", "\nIllegal Value for Instance Number \n");
  }
  const TrigSegmDataXferReq request{instance};
  if (sendTrigSegmentXfer(*index, findPmStore(*index, handle), request) != 0) {
    return failCommand(connection, "Handling the TX_SEG command failed");
  }
  // Confirms that the transfer request was sent; the segment data itself is not part of this
  // answer.
  answerSuccess(connection, "Handling the TX_SEG command successful");
  return 0;
}

// Asks the agent for the PM-store's attributes and answers at once; the attributes are not in that
// answer.
int32_t runGetPmAttrib(CommandWords& words, const ConnectionHandle& connection) {
  int32_t result = 0;
  const std::optional<Target> target = readTarget(words, connection, kGetPmAttrib, &result);
  if (!target) return result;
  bool sent = false;
  // Looks the PM-store up first so that a handle of another kind gets its own log line and no
  // request is sent. The client sees the same failure text in both cases.
  if (!findPmStore(target->index, target->handle)) {
    consoleErr("\nObject handle does not refer to a PM Store Service\n");
  } else {
    sent = sendGetPmStore(target->index, target->handle) == 0;
  }
  if (!sent) return failCommand(connection, kGetPmAttrib.failed);
  answerSuccess(connection, kGetPmAttrib.succeeded);
  return 0;
}
