// Commands that address a connected agent: MDS attributes, clock, scanners, the service list
// and the USB PHDC options.
#include <ctime>
#include <string>

#include "src/codec/mder.h"
#include "src/command/command_handlers.h"
#include "src/command/dispatcher.h"
#include "src/common/console.h"
#include "src/common/printable_text.h"
#include "src/common/result_codes.h"
#include "src/documents/documents.h"
#include "src/interpretation/nomenclature.h"
#include "src/interpretation/values.h"
#include "src/manager/agent_table.h"
#include "src/manager/senders.h"

namespace {

// Packs two decimal digits into one byte, tens in the high half: 59 becomes 0x59, which is 89.
// Valid for 0 to 99 only; 100 would put ten into the tens digit and give 0xA0.
MachineInteger toBcd(int value) { return ((value / 10) << 4) | (value % 10); }

// The local time as an AbsoluteTime of BCD bytes, sec-fractions 0.
void localAbsoluteTime(AbsoluteTime& time) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // Writes into the caller's own struct, where plain localtime would use a buffer shared between
  // threads.
  localtime_r(&now, &local);
  // tm_year counts from 1900, so century and year are split from it: for 2024 it is 124, which
  // gives 19 + 1 = 20 here and 24 below, stored as 0x20 and 0x24.
  time.century = toBcd(19 + local.tm_year / 100);
  time.year = toBcd(local.tm_year % 100);
  // tm_mon runs from 0 to 11, hence the 1 added; tm_mday already starts at 1.
  time.month = toBcd(local.tm_mon + 1);
  time.day = toBcd(local.tm_mday);
  time.hour = toBcd(local.tm_hour);
  time.minute = toBcd(local.tm_min);
  time.second = toBcd(local.tm_sec);
  time.sec_fractions = 0;
}

// The texts of one scanner command, which differ in their refusals and answers.
struct ScannerTexts {
  // In each pair the answer goes back to the client over the connection and the log goes to the
  // console; refuse() takes them in that order.
  const char* noAgentAnswer;
  const char* noAgentLog;
  const char* noHandleAnswer;
  const char* noHandleLog;
  const char* badHandleAnswer;
  const char* failed;     // answer; the log is the same text between line ends
  const char* succeeded;
};

// Filled by position, so the order must follow ScannerTexts. All members are plain strings, and
// the compiler would not notice two of them swapped.
constexpr ScannerTexts kStartTexts{
    "Insufficient number of parameters to process startscanner command. Agent Index not specified",
    "\nNot enough parameters to process startscanner. Agent Index not specified\n",
    "Insufficient number of parameters to process startscanner. Object Handle not specified.",
    "\nNot enough parameters to process startscanner. Object Handle not specified.\n",
    "Illegal Value for a Object Handle",
    "Handling the startscanner command failed",
    "Handling the startscanner command successful",
};

// The wording is not the start texts with another command name ("stopscanner command handled
// successfully"), which is why both sets are written out.
constexpr ScannerTexts kStopTexts{
    "Insufficient number of parameters to process stopscanner. Agent Index not specified",
    "\nNot enough parameters to process stopscanner. Agent Index not specified\n",
    "Insufficient number of parameters to process stopscanner. Object Handle not specified.",
    "\nNot enough parameters to process stopscanner. Object Handle not specified.\n",
    "Illegal Value for Object Handle",
    "Handling the stopscanner command failed",
    "stopscanner command handled successfully",
};

// Reads the agent and then the object handle, finds both, and sends the new state: 1 starts, 0
// stops. Missing or bad words return what refuse() gives; an unknown agent or scanner, or a second
// active one, is answered as an error but returns 0; a failed send returns RESULT_COMMAND_REFUSED.
int32_t runScannerCommand(CommandWords& words, const ConnectionHandle& connection, const ScannerTexts& texts,
                          int32_t newState) {
  const std::optional<std::string_view> agentWord = words.next();
  if (!agentWord) return refuse(connection, texts.noAgentAnswer, texts.noAgentLog);
  const int32_t databaseIndex = readNumber(*agentWord);
  const std::optional<std::string_view> handleWord = words.next();
  if (!handleWord) return refuse(connection, texts.noHandleAnswer, texts.noHandleLog);
  const int32_t handle = readNumber(*handleWord);
  // Tested before the agent is looked up, so a handle of 0 or less is refused even when the agent
  // does not exist either.
  if (handle < 1) return refuse(connection, texts.badHandleAnswer, "\nIllegal Value for Object Handle \n");

  // Turns the number the client uses into the slot index that the calls below expect. The two are
  // different numbers and must not be mixed; only the answer about a missing agent uses the
  // client's.
  const std::optional<int32_t> index = findOperatingAgent(databaseIndex);
  if (!index) {
    answerNoAgent(connection, databaseIndex, NO_AGENT_FOUND);
    return 0;
  }
  const std::optional<ScannerServiceInfo> scanner = findScanner(*index, handle);
  if (!scanner) {
    consoleErr("\nObject Handle does not refer to Scanner Service\n");
    answerError(connection, "Object Handle does not refer to Scanner Service");
    return 0;
  }
  // Only one scanner of an agent runs at a time; stopping needs no such check.
  if (newState == 1 && anyScannerEnabled(*index)) {
    consoleErr("\nAnother scanner currently active on agent. Cannot start present scanner.\n");
    answerError(connection, "Another scanner currently active on agent. Cannot start present scanner.");
    return 0;
  }
  if (sendSetScanner(*index, *scanner, newState) != 0) {
    consoleErr("\n%s\n", texts.failed);
    answerError(connection, texts.failed);
    // The sender's own code is dropped here, whereas runGetMds() passes its sender's code on.
    return RESULT_COMMAND_REFUSED;
  }
  answerSuccess(connection, texts.succeeded);
  return 0;
}

// The texts of one USB PHDC option command; `name` is the upper-case name in its messages.
int32_t runUsbCommand(CommandWords& words, const ConnectionHandle& connection, const char* name,
                      int32_t (*apply)(int32_t agentNumber)) {
  const std::optional<std::string_view> numberWord = words.next();
  if (!numberWord) {
    // For ENABLE_MDMP this reads "Not enough parameters to process ENABLE_MDMP. Agent Index not
    // specified"; the log is the same text between line ends.
    const std::string answer = std::string("Not enough parameters to process ") + name + ". Agent Index not specified";
    // The temporary string lives until the whole call has ended, so its c_str() stays valid while
    // refuse() runs.
    return refuse(connection, answer.c_str(), ("\n" + answer + "\n").c_str());
  }
  const std::string handling = std::string("Handling the ") + name + " command ";
  // The number goes to `apply` as the client gave it, with no agent lookup here. Whatever `apply`
  // returns other than 0 is answered as a failure.
  if (apply(readNumber(*numberWord)) != 0) {
    const std::string failed = handling + "failed";
    consoleErr("\n%s\n", failed.c_str());
    answerError(connection, failed.c_str());
    return RESULT_COMMAND_REFUSED;
  }
  answerSuccess(connection, (handling + "successful").c_str());
  return 0;
}

// Any state other than 0 counts as active. The document and the console table both use this, so
// they cannot disagree.
const char* serviceStatus(uint8_t operationalState) { return operationalState != 0 ? "ACTIVE" : "INACTIVE"; }

// Adds a Service element: its kind as text, then its children in order.
bool addService(xmlNode* root, const char* kind, int32_t handle, int32_t objClass, const char* label,
                uint8_t operationalState) {
  // The element joins the root before its children are added, so a later failure leaves it half
  // filled. On false the caller must give the document up and not send it.
  xmlNode* service = AddTextElement(root, ELEMENT_SERVICE, kind);
  if (service == nullptr) return false;
  const std::string handleText = formatInteger(handle);
  if (AddTextElement(service, ELEMENT_OBJECT_HANDLE, handleText.c_str()) == nullptr) return false;
  if (AddTextElement(service, ELEMENT_SERVICE_TYPE, getMdcSymbol(static_cast<uint32_t>(objClass))) == nullptr) {
    return false;
  }
  // Null leaves the label element out, as for scanners. An empty label is not null and still gets
  // its element.
  if (label != nullptr && AddTextElement(service, ELEMENT_SERVICE_LABEL, label) == nullptr) return false;
  return AddTextElement(service, ELEMENT_SERV_STATUS, serviceStatus(operationalState)) != nullptr;
}

}  // namespace

// Reports only that the request went out; the attributes themselves are not part of this answer.
int32_t runGetMds(CommandWords& words, const ConnectionHandle& connection) {
  const std::optional<std::string_view> agentWord = words.next();
  if (!agentWord) {
    return refuse(connection, "Not enough parameters to process getmds command. Agent Index not specified",
                  "\nNot enough parameters to process getmds. Agent Index not specified\n");
  }
  const int32_t databaseIndex = readNumber(*agentWord);
  const std::optional<int32_t> index = findOperatingAgent(databaseIndex);
  if (!index) {
    answerNoAgent(connection, databaseIndex, NO_OPERATING_AGENT);
    return 0;
  }
  const int32_t sent = sendGetMds(*index);
  if (sent != 0) {
    consoleErr("Sending getmds command failed");
    answerError(connection, "Sending getmds command failed");
    // Returns the sender's code unchanged, so the caller can tell send failures apart.
    return sent;
  }
  answerSuccess(connection, "getmds command sent");
  return 0;
}

int32_t runSetTime(CommandWords& words, const ConnectionHandle& connection) {
  const std::optional<std::string_view> agentWord = words.next();
  if (!agentWord) {
    return refuse(connection, "Insufficient number of parameters to process settime command",
                  "\nNot enough parameters to process settime. Agent Index not specified\n");
  }
  const int32_t databaseIndex = readNumber(*agentWord);
  // An agent that is associated but still configuring can have its clock set.
  const std::optional<int32_t> index = findAssociatedAgent(databaseIndex);
  if (!index) {
    answerNoAgent(connection, databaseIndex, NO_OPERATING_AGENT);
    return 0;
  }
  // Zeroed so that accuracy starts without a buffer, which matters because it is released below
  // even when filling it fails.
  SetTimeInvoke invoke{};
  localAbsoluteTime(invoke.date_time);
  // Accuracy is a FLOAT_Type, a byte-string INTEGER, so even a 0 has to be built by a call that
  // can fail; that failure is kept as RESULT_OUT_OF_MEMORY and skips the send.
  int32_t sent = integerFromUnsigned32(&invoke.accuracy, 0) == 0 ? 0 : RESULT_OUT_OF_MEMORY;
  if (sent == 0) sent = sendSetTime(*index, invoke);
  // Runs on success and failure alike, and only after sendSetTime() has read the value.
  // DEF_FLOAT_Type has INTEGER's free operation by way of INT_U32; invoke itself is on the stack.
  freeValue(&DEF_FLOAT_Type, &invoke.accuracy, true);
  if (sent != 0) {
    consoleErr("\nSetting Real Time Clock Failed\n");
    answerError(connection, "Setting Real Time Clock Failed");
    // Running out of memory and failing to send look the same to the client and to the caller.
    return RESULT_COMMAND_REFUSED;
  }
  answerSuccess(connection, "Comand to set Real Time Clock on agent sent");
  return 0;
}

int32_t runStartScanner(CommandWords& words, const ConnectionHandle& connection) {
  return runScannerCommand(words, connection, kStartTexts, 1);
}

int32_t runStopScanner(CommandWords& words, const ConnectionHandle& connection) {
  return runScannerCommand(words, connection, kStopTexts, 0);
}

// Has no success answer of its own, because the document sent by sendServicesResult() is the
// answer.
int32_t runGetServices(CommandWords& words, const ConnectionHandle& connection) {
  const std::optional<std::string_view> agentWord = words.next();
  if (!agentWord) {
    return refuse(connection, "Insufficient number of parameters",
                  "\nNot enough parameters to process getservices. Agent Index not specified\n");
  }
  const int32_t databaseIndex = readNumber(*agentWord);
  const std::optional<int32_t> index = findOperatingAgent(databaseIndex);
  if (!index) {
    answerNoAgent(connection, databaseIndex, NO_AGENT_FOUND);
    return 0;
  }
  const int32_t sent = sendServicesResult(*index, connection);
  if (sent != 0) {
    consoleErr("\nSending Services List Failed\n");
    // sendServicesResult() sends nothing when it fails, so this is the only answer the client
    // gets.
    answerError(connection, "Sending Services List Failed");
  }
  return sent;
}

int32_t runEnableMdmp(CommandWords& words, const ConnectionHandle& connection) {
  // The lambda fixes the feature value to 1 and captures nothing, which lets it convert to the
  // plain function pointer that runUsbCommand() takes. A capture would not compile.
  return runUsbCommand(words, connection, "ENABLE_MDMP", [](int32_t number) { return setMdmpFeature(number, 1); });
}

int32_t runDisableMdmp(CommandWords& words, const ConnectionHandle& connection) {
  return runUsbCommand(words, connection, "DISABLE_MDMP", [](int32_t number) { return setMdmpFeature(number, 0); });
}

int32_t runGetDataStatus(CommandWords& words, const ConnectionHandle& connection) {
  return runUsbCommand(words, connection, "GET_DATA_STATUS", requestDataStatus);
}

// Builds the whole document and both console tables first, then prints and sends. Every failure
// returns RESULT_NOT_BUILT before any output, so the caller is free to answer with an error.
// `index` is the slot, not the number a client types.
int32_t sendServicesResult(int32_t index, const ConnectionHandle& connection) {
  // Must come first, since the index is used further down to reach into agentTable.
  if (!isAgentIndex(index)) return RESULT_NOT_BUILT;
  const std::vector<ScannerServiceInfo> scanners = getScannerList(index);
  // Scanners are held as values, but PM stores as shared pointers: the pointer keeps a record
  // alive while its fields can still change under the loop below.
  const std::vector<std::shared_ptr<PmStoreServiceInfo>> pmStores = getPmStoreList(index);

  ResultDocument document = NewResultDocument(ELEMENT_SERVICES_RESULT);
  if (!document) return RESULT_NOT_BUILT;
  // The client is given the agent's serial number, not the slot index this function works with.
  const std::string agentText = formatInteger(static_cast<int32_t>(getAgentSerialNum(index)));
  if (AddTextElement(document.root, ELEMENT_AGENT_INDEX, agentText.c_str()) == nullptr) return RESULT_NOT_BUILT;

  std::string scannerList;
  char line[512];
  for (const ScannerServiceInfo& scanner : scanners) {
    if (!addService(document.root, "SCANNER", scanner.objHandle, scanner.objClass, nullptr,
                    scanner.operationalState)) {
      return RESULT_NOT_BUILT;
    }
    // snprintf cuts an overlong line at 511 characters and still terminates it, so a long symbol
    // name cannot overrun the buffer. The cast matches %lld whatever the width of objHandle.
    std::snprintf(line, sizeof line, "\n%lld\t\t\t%s\t%s", static_cast<long long>(scanner.objHandle),
                  getMdcSymbol(static_cast<uint32_t>(scanner.objClass)), serviceStatus(scanner.operationalState));
    scannerList += line;
  }
  std::string pmStoreList;
  for (const std::shared_ptr<PmStoreServiceInfo>& pmStore : pmStores) {
    // The record's fields are rewritten under the slot's services lock.
    int32_t handle, objClass;
    uint8_t state;
    std::string label;
    {
      // Held just long enough to copy the four fields, so that they belong together; the document
      // is built from the copies with the lock released. The label is copied as a string because a
      // pointer into the record could go stale.
      std::lock_guard<std::mutex> lock(agentTable[static_cast<size_t>(index)].servicesMutex);
      handle = pmStore->objHandle;
      objClass = pmStore->objClass;
      state = pmStore->operationalState;
      label = pmStore->label;
    }
    if (!addService(document.root, "PM-STORE", handle, objClass, label.c_str(), state)) return RESULT_NOT_BUILT;
    // The console gets the label through printableText(), while the document above takes it
    // unchanged.
    pmStoreList += "\n" + std::to_string(handle) + "\t" + getMdcSymbol(static_cast<uint32_t>(objClass)) + "\t" +
                   serviceStatus(state) + "\t" + printableText(label);
  }
  // The document is moved away here, so nothing can be added to it afterwards.
  std::optional<std::string> text = SerializeDocument(std::move(document));
  if (!text) return RESULT_NOT_BUILT;

  // An agent without scanners or PM stores is not an error: the console says so, and the client
  // gets a document without such services.
  if (scanners.empty()) {
    consoleOut("\nNo Scanners found for agent of index %d.\n", index);
  } else {
    consoleOut("\nSCANNER SERVICES:\nObject Handle\t\tScanner Type\tstatus%s", scannerList.c_str());
  }
  if (pmStores.empty()) {
    consoleOut("\nNo PM store services found for agent of index %d.\n", index);
  } else {
    consoleOut("\n\nObject Handle\tPM Store Type\tStatus\tLabel\n\n%s", pmStoreList.c_str());
  }
  sendDocumentText(connection, *text);
  return 0;
}
