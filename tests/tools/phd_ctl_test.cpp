// phd-ctl's reading of unframed answers and its printing of result documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/phd_ctl/answer_printer.h"
#include "tools/phd_ctl/answer_stream.h"
#include "tools/phd_ctl/at_time.h"
#include "tools/phd_ctl/cat_printer.h"
#include "tools/phd_ctl/export_rows.h"

namespace {

constexpr char kGeneric[] = "<?xml version=\"1.0\"?>\n<generic_response>getmds command sent</generic_response>\n";
constexpr char kError[] = "<?xml version=\"1.0\"?>\n<error_result>Illegal Agent Index</error_result>\n";

TEST(AnswerStream, ADocumentIsHandedOutOnlyOnceItIsComplete) {
  const std::string document = kGeneric;
  AnswerStream stream;
  size_t given = 0;
  const size_t ends[] = {5, 30, document.size() - 2};  // the last piece lacks the root's '>' and the line end
  for (size_t end : ends) {
    stream.append(document.data() + given, end - given);
    given = end;
    EXPECT_FALSE(stream.next()) << end;
    EXPECT_TRUE(stream.hasPartial());
  }
  stream.append(document.data() + given, 1);
  EXPECT_EQ(stream.next(), document.substr(0, document.size() - 1));
  EXPECT_FALSE(stream.hasPartial());
  stream.append("\n", 1);
  EXPECT_FALSE(stream.next());  // the line end alone is no document
  EXPECT_FALSE(stream.hasPartial());
}

TEST(AnswerStream, DocumentsArrivingTogetherAreSeparated) {
  AnswerStream stream;
  const std::string both = std::string(kGeneric) + kError + "<?xml version=\"1.0\"?>\n<ls_res";
  stream.append(both.data(), both.size());
  const auto withoutLineEnd = [](const std::string& text) { return text.substr(0, text.size() - 1); };
  EXPECT_EQ(stream.next(), withoutLineEnd(kGeneric));
  EXPECT_EQ(stream.next(), withoutLineEnd(kError));
  EXPECT_FALSE(stream.next());  // the third has only begun
  EXPECT_TRUE(stream.hasPartial());
  stream.append("ult/>\n", 6);
  EXPECT_EQ(stream.next(), "<?xml version=\"1.0\"?>\n<ls_result/>");
}

TEST(AnswerPrinter, RefusalsGoToStandardErrorAndOtherAnswersAreWrittenForPeople) {
  const PrintedAnswer error = formatAnswer(kError);
  EXPECT_TRUE(error.error);
  EXPECT_EQ(error.err, "error: Illegal Agent Index\n");
  EXPECT_EQ(error.out, "");
  EXPECT_EQ(formatAnswer(kGeneric).out, "getmds command sent\n");

  // A compound value is named by the part it is; the time text of a report without a time of
  // its own ends in a line end.
  const PrintedAnswer cat = formatAnswer(
      "<?xml version=\"1.0\"?>\n<cat_result><AgentIndex>2</AgentIndex><Measurement_Report><serial_num>7</serial_num>"
      "<Scan_report_num>0</Scan_report_num><Measurement><Patient_ID>0</Patient_ID>"
      "<Measurement_Type>MDC_PRESS_BLD_NONINV</Measurement_Type>"
      "<Measurement_Physio_Type>MDC_PRESS_BLD_NONINV_SYS</Measurement_Physio_Type>"
      "<Measurement_Unit>mmHg</Measurement_Unit><Measurement_Value>120.00</Measurement_Value><Precision>0</Precision>"
      "<Timestamp>Thu Feb  1 12:10:00 2007\n</Timestamp></Measurement></Measurement_Report></cat_result>\n");
  EXPECT_EQ(cat.out,
            "Agent 2: 1 report\n"
            "Report  Time                      Type                      Value   Unit\n"
            "7       Thu Feb  1 12:10:00 2007  MDC_PRESS_BLD_NONINV_SYS  120.00  mmHg\n");

  EXPECT_EQ(formatAnswer("<?xml version=\"1.0\"?>\n<Services_Result><AgentIndex>1</AgentIndex>"
                         "<Service>SCANNER<Object_Handle>55</Object_Handle><Service_Type>MDC_MOC_SCAN_CFG_EPI"
                         "</Service_Type><SERV_STATUS>INACTIVE</SERV_STATUS></Service>"
                         "<Service>PM-STORE<Object_Handle>7</Object_Handle><Service_Type>MDC_MOC_VMO_PMSTORE"
                         "</Service_Type><Service_Label>Store &amp; Forward</Service_Label>"
                         "<SERV_STATUS>ACTIVE</SERV_STATUS></Service></Services_Result>\n")
                .out,
            "Agent 1 services:\n"
            "  SCANNER   handle 55  MDC_MOC_SCAN_CFG_EPI  INACTIVE\n"
            "  PM-STORE  handle 7   MDC_MOC_VMO_PMSTORE   ACTIVE    \"Store & Forward\"\n");

  EXPECT_EQ(formatAnswer("<?xml version=\"1.0\"?>\n<Segment_Info_Result><AgentIndex>1</AgentIndex>"
                         "<Object_Handle>7</Object_Handle><Instance><Instance_Number>0</Instance_Number>"
                         "<Instance_Label>Day</Instance_Label><Instance_Status>ACTIVE</Instance_Status></Instance>"
                         "</Segment_Info_Result>\n")
                .out,
            "Agent 1, PM-store handle 7: 1 segment\n"
            "  instance 0  ACTIVE  \"Day\"\n");

  // The queue, with times in local time beside the seconds.
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(formatAnswer("<?xml version=\"1.0\"?>\n<command_queue_list_result><Command_List_Entry>"
                         "<Command_Index>1</Command_Index><IsActive>0</IsActive><Time_of_Execution>1800000000"
                         "</Time_of_Execution><Queued_Command>getmds 3</Queued_Command></Command_List_Entry>"
                         "<Command_List_Entry><Command_Index>2</Command_Index><IsActive>1</IsActive>"
                         "<Time_of_Execution>1800000060</Time_of_Execution><Queued_Command>cat -h 3 0</Queued_Command>"
                         "</Command_List_Entry></command_queue_list_result>\n")
                .out,
            "Index  Pending  Time                              Command\n"
            "1      no       2027-01-15 08:00:00 (1800000000)  getmds 3\n"
            "2      yes      2027-01-15 08:01:00 (1800000060)  cat -h 3 0\n");
  EXPECT_EQ(formatAnswer("<?xml version=\"1.0\"?>\n<command_queue_list_result/>\n").out, "The command queue is empty.\n");

  const std::string unknown = "<?xml version=\"1.0\"?>\n<something_new>1</something_new>\n";
  EXPECT_EQ(formatAnswer(unknown).out, unknown);
}

// One Measurement element of a cat_result for a person.
std::string measurementOf(const std::string& person, const std::string& value) {
  return "<Measurement><Patient_ID>" + person + "</Patient_ID><Measurement_Type>MDC_MASS_BODY_ACTUAL</Measurement_Type>"
         "<Measurement_Unit>kg</Measurement_Unit><Measurement_Value>" + value +
         "</Measurement_Value><Precision>1</Precision><Timestamp>t</Timestamp></Measurement>";
}

TEST(AnswerPrinter, ThePersonIsShownWhereAReportHoldsSeveralAndDevicesAreNamedInWords) {
  const auto cat = [](const std::string& measurements) {
    return formatAnswer("<?xml version=\"1.0\"?>\n<cat_result><AgentIndex>1</AgentIndex><Measurement_Report>"
                        "<serial_num>1</serial_num>" + measurements + "</Measurement_Report></cat_result>\n")
        .out;
  };
  EXPECT_EQ(cat(measurementOf("1", "70.1") + measurementOf("2", "82.4")),
            "Agent 1: 1 report\n"
            "Report  Person  Time  Type                  Value  Unit\n"
            "1       1       t     MDC_MASS_BODY_ACTUAL  70.1   kg\n"
            "1       2       t     MDC_MASS_BODY_ACTUAL  82.4   kg\n");
  EXPECT_EQ(cat(measurementOf("65535", "70.1")),
            "Agent 1: 1 report\n"
            "Report  Time  Type                  Value  Unit\n"
            "1       t     MDC_MASS_BODY_ACTUAL  70.1   kg\n");

  EXPECT_EQ(formatAnswer("<?xml version=\"1.0\"?>\n<ls_result><Agent><AgentIndex>1</AgentIndex>"
                         "<DeviceSpecialization>MDC_DEV_SPEC_PROFILE_GLUCOSE</DeviceSpecialization>"
                         "<Manufacturer>M</Manufacturer><Model>G</Model><IsActive>0</IsActive></Agent><Agent>"
                         "<AgentIndex>2</AgentIndex><DeviceSpecialization>MDC_NEW</DeviceSpecialization>"
                         "<Manufacturer>M</Manufacturer><Model>N</Model><IsActive>1</IsActive></Agent></ls_result>\n")
                .out,
            "Index  Device         Specialization                Manufacturer  Model  Active\n"
            "1      Glucose meter  MDC_DEV_SPEC_PROFILE_GLUCOSE  M             G      no\n"
            "2                     MDC_NEW                       M             N      yes\n");
}

// A cat_result of reports whose readings are given as (person, value) pairs.
std::string catAnswer(const std::vector<std::vector<std::pair<std::string, std::string>>>& reports) {
  std::string text = "<?xml version=\"1.0\"?>\n<cat_result><AgentIndex>3</AgentIndex>";
  for (size_t i = 0; i < reports.size(); ++i) {
    text += "<Measurement_Report><serial_num>" + std::to_string(i + 1) + "</serial_num>";
    for (const auto& [person, value] : reports[i]) text += measurementOf(person, value);
    text += "</Measurement_Report>";
  }
  return text + "</cat_result>";
}

// The answer fed in pieces of `piece` bytes: the text printed after each piece.
std::vector<std::string> printedPieces(CatPrinter& printer, const std::string& answer, size_t piece) {
  std::vector<std::string> printed;
  for (size_t at = 0; at < answer.size(); at += piece) {
    printed.push_back(printer.feed(answer.data() + at, std::min(piece, answer.size() - at)));
  }
  return printed;
}

TEST(CatPrinter, AnAnswerWithinTheLimitIsOneAlignedTableHoweverItArrives) {
  const std::string answer = catAnswer({{{"0", "70.1"}}, {{"0", "101.25"}}, {{"1", "7"}, {"2", "8"}}});
  const PrintedAnswer whole = formatAnswer(answer);
  EXPECT_EQ(whole.out,
            "Agent 3: 3 reports\n"
            "Report  Person  Time  Type                  Value   Unit\n"
            "1       0       t     MDC_MASS_BODY_ACTUAL  70.1    kg\n"
            "2       0       t     MDC_MASS_BODY_ACTUAL  101.25  kg\n"
            "3       1       t     MDC_MASS_BODY_ACTUAL  7       kg\n"
            "3       2       t     MDC_MASS_BODY_ACTUAL  8       kg\n");
  for (size_t piece : std::initializer_list<size_t>{1, 7, 100}) {
    CatPrinter printer(answer.size());
    for (const std::string& printed : printedPieces(printer, answer, piece)) EXPECT_EQ(printed, "") << piece;
    EXPECT_EQ(printer.finish().out, whole.out) << piece;
    EXPECT_FALSE(printer.streaming());
  }
  EXPECT_EQ(formatAnswer("<?xml version=\"1.0\"?>\n<cat_result><AgentIndex>4</AgentIndex></cat_result>\n").out,
            "Agent 4: no stored measurement reports.\n");
  // References and CDATA are read as their text; text of elements inside a field is not its own;
  // the first of two fields of a name counts.
  EXPECT_EQ(formatAnswer(catAnswer({{{"0", "&lt;5 &#xB0;<![CDATA[&]]><x>9</x>"}}})).out,
            "Agent 3: 1 report\n"
            "Report  Time  Type                  Value   Unit\n"  // widths count bytes, as ever
            "1       t     MDC_MASS_BODY_ACTUAL  <5 \xC2\xB0&  kg\n");
  EXPECT_NE(formatAnswer(catAnswer({{{"0", "1</Measurement_Value><Measurement_Value>2"}}})).out.find("  1  "),
            std::string::npos);
}

// Past the limit each report's rows come out once the report is complete, in the widths of the
// rows within the limit; the Person column joins from the first report that needs it.
TEST(CatPrinter, PastTheLimitRowsArePrintedAsTheirReportsComplete) {
  const std::string answer =
      catAnswer({{{"0", "70.1"}}, {{"0", "101.25"}}, {{"0", "9"}}, {{"1", "1234567.5"}, {"2", "8"}}, {{"1", "6"}}});
  const size_t limit = answer.find("<Measurement_Report><serial_num>2");  // the first report alone within it
  CatPrinter printer(limit);
  std::string printed;
  for (size_t at = 0; at < answer.size(); at += 5) {
    printed += printer.feed(answer.data() + at, std::min<size_t>(5, answer.size() - at));
    // Everything of the reports complete so far, nothing of those still coming.
    const std::string seen = answer.substr(0, std::min(answer.size(), at + 5));
    size_t complete = 0;
    for (size_t end = seen.find("</Measurement_Report>"); end != std::string::npos;
         end = seen.find("</Measurement_Report>", end + 1)) {
      ++complete;
    }
    if (at + 5 <= limit) {
      EXPECT_EQ(printed, "") << at;
    } else {
      EXPECT_TRUE(printer.streaming());
      for (size_t serial = 1; serial <= 5; ++serial) {
        EXPECT_EQ(printed.find("\n" + std::to_string(serial) + "  ") != std::string::npos, serial <= complete)
            << "report " << serial << " after " << at + 5 << " bytes:\n" << printed;
      }
    }
  }
  const PrintedAnswer finished = printer.finish();
  EXPECT_FALSE(finished.error);
  EXPECT_EQ(printed + finished.out,
            "Agent 3: reports as they arrive\n"
            "Report  Time  Type                  Value  Unit\n"
            "1       t     MDC_MASS_BODY_ACTUAL  70.1   kg\n"
            "2       t     MDC_MASS_BODY_ACTUAL  101.25  kg\n"
            "3       t     MDC_MASS_BODY_ACTUAL  9      kg\n"
            "Report  Person  Time  Type                  Value      Unit\n"
            "4       1       t     MDC_MASS_BODY_ACTUAL  1234567.5  kg\n"
            "4       2       t     MDC_MASS_BODY_ACTUAL  8          kg\n"
            "5       1       t     MDC_MASS_BODY_ACTUAL  6          kg\n"
            "Agent 3: 5 reports\n");
}

TEST(CatPrinter, AnAnswerThatBreaksIsPassedOnWithinTheLimitAndCutShortPastIt) {
  const std::string broken = catAnswer({{{"0", "1"}}, {{"0", "2"}}}).substr(0, 300) + "<oops></cat_result>";
  CatPrinter within(broken.size() + 1);
  within.feed(broken.data(), broken.size());
  const PrintedAnswer passedOn = within.finish();
  EXPECT_EQ(passedOn.out, broken);
  EXPECT_FALSE(passedOn.error);

  const std::string answer = catAnswer({{{"0", "1"}}, {{"0", "2"}}, {{"0", "3"}}});
  const std::string cut = answer.substr(0, answer.find("<Measurement_Report><serial_num>3")) + "<Measur</cat_result>";
  CatPrinter past(10);
  std::string printed;
  for (const std::string& piece : printedPieces(past, cut, 16)) printed += piece;
  const PrintedAnswer ended = past.finish();
  EXPECT_TRUE(ended.error);
  EXPECT_EQ(ended.err, "phd-ctl: the answer does not parse after report 2; the rest is not shown\n");
  EXPECT_NE(printed.find("\n2       t"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("\n3 "), std::string::npos) << printed;
}

}  // namespace

namespace {

TEST(AtTime, PeoplesTimesBecomeSecondsSince1970) {
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);  // UTC+1 in January, as a rule: no zone files needed
  ::tzset();
  const std::time_t now = 1800000000;  // 2027-01-15T08:00:00Z
  const struct {
    const char* word;
    std::optional<int64_t> seconds;
  } cases[] = {
      {"1800000000", 1800000000},
      {"+30s", now + 30},
      {"+10m", now + 600},
      {"+2h", now + 7200},
      {"+1d", now + 86400},
      {"2027-01-15T08:00:00Z", 1800000000},
      {"2027-01-15T08:00Z", 1800000000},
      {"2027-01-15T09:00:00+01:00", 1800000000},
      {"2027-01-15T03:00-0500", 1800000000},
      {"2027-01-15T09:00", 1800000000},  // local time
      {"2027-01-15", 1800000000 - 9 * 3600},  // local midnight
      {"tomorrow", std::nullopt},
      {"+10", std::nullopt},
      {"+m", std::nullopt},
      {"+10w", std::nullopt},
      {"2027-02-30T10:00", std::nullopt},
      {"2027-13-01", std::nullopt},
      {"2027-01-15T25:00", std::nullopt},
      {"2027-01-15T08:00+1", std::nullopt},
      {"2027-01-15 08:00", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(parseAtTime(c.word, now), c.seconds);
  }
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

TEST(AtTime, OnlyTheTimeOfAnAtCommandIsConverted) {
  std::string error;
  EXPECT_EQ(withAtTimeInSeconds("at -t +1m cat -h 1 0", 100, error), "at -t 160 cat -h 1 0");
  EXPECT_EQ(withAtTimeInSeconds("at -t 500 ls", 100, error), "at -t 500 ls");
  EXPECT_EQ(withAtTimeInSeconds("cat -h 1 +1m", 100, error), "cat -h 1 +1m");
  EXPECT_EQ(withAtTimeInSeconds("at -l", 100, error), "at -l");
  EXPECT_EQ(withAtTimeInSeconds("at -t tomorrow ls", 100, error), std::nullopt);
  EXPECT_NE(error.find("cannot read the time 'tomorrow'"), std::string::npos) << error;
}

}  // namespace

namespace {

TEST(ExportRows, EveryObservationIsALineOfCsvOrJson) {
  const std::string cat =
      "<?xml version=\"1.0\"?>\n<cat_result><AgentIndex>2</AgentIndex><Measurement_Report><serial_num>7</serial_num>"
      "<Measurement><Patient_ID>1</Patient_ID><Measurement_Type>MDC_PRESS_BLD_NONINV</Measurement_Type>"
      "<Measurement_Physio_Type>MDC_PRESS_BLD_NONINV_SYS</Measurement_Physio_Type><Measurement_Unit>mmHg"
      "</Measurement_Unit><Measurement_Value>120.00</Measurement_Value><Timestamp>12:10:00.00 02/01/2007</Timestamp>"
      "</Measurement><Measurement><Patient_ID>2</Patient_ID><Measurement_Type>MDC_MASS_BODY_ACTUAL</Measurement_Type>"
      "<Measurement_Unit>kg, \"net\"</Measurement_Unit><Measurement_Value> 62.40</Measurement_Value>"
      "<Timestamp>Thu Feb  1 12:10:00 2007\n</Timestamp></Measurement></Measurement_Report></cat_result>\n";
  EXPECT_EQ(exportRows(cat, ExportFormat::csv),
            "report,time,person,type,value,unit\n"
            "7,2007-02-01T12:10:00.00,1,MDC_PRESS_BLD_NONINV_SYS,120.00,mmHg\n"
            "7,2007-02-01T12:10:00,2,MDC_MASS_BODY_ACTUAL,62.40,\"kg, \"\"net\"\"\"\n");
  EXPECT_EQ(exportRows(cat, ExportFormat::json),
            "{\"report\":7,\"time\":\"2007-02-01T12:10:00.00\",\"person\":1,\"type\":\"MDC_PRESS_BLD_NONINV_SYS\","
            "\"value\":\"120.00\",\"unit\":\"mmHg\"}\n"
            "{\"report\":7,\"time\":\"2007-02-01T12:10:00\",\"person\":2,\"type\":\"MDC_MASS_BODY_ACTUAL\","
            "\"value\":\"62.40\",\"unit\":\"kg, \\\"net\\\"\"}\n");
  // No reports: the header alone, or nothing; another answer is not turned into rows.
  EXPECT_EQ(exportRows("<?xml version=\"1.0\"?>\n<cat_result><AgentIndex>2</AgentIndex></cat_result>\n",
                       ExportFormat::csv),
            "report,time,person,type,value,unit\n");
  EXPECT_EQ(exportRows("<?xml version=\"1.0\"?>\n<error_result>Illegal Agent Index</error_result>\n",
                       ExportFormat::json),
            std::nullopt);
  // A time in neither form is kept as it is.
  EXPECT_EQ(isoTimestamp(" soon "), "soon");
  EXPECT_EQ(isoTimestamp("Sun Dec 31 23:59:59 2006\n"), "2006-12-31T23:59:59");
}

}  // namespace
