// The opt-in diagnostics and exit status, as a caller sees them: each failing or surprising
// run with the note that names its cause, and runs without the settings exactly as before.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "platform/Files.h"
#include "tests/support/XlsBuild.h"

namespace sheetrun {
namespace {

using test::Quote;
using test::ReadBytes;
using test::RunShell;
using test::tTempDir;
using test::WriteBytes;

// Status starts at -1, so an outcome that was never filled in cannot pass for a successful run.
// Report stays empty when the run left no regular file under the report's name, which makes a
// missing report look the same as an empty one.
struct tOutcome {
    int Status = -1;
    std::string Out;
    std::string Err;
    std::string Report;
};

// The program in dir with task.txt and report.txt, under the C locale and the settings given
// (none, or VARIABLE=value words for env).
tOutcome RunTask(const tTempDir& dir, const std::string& settings,
                 const std::string& report = "report.txt") {
    // The -u words drop whatever the caller's environment holds, so a test sees only the settings
    // it names. Those settings come after LC_ALL=C because env applies assignments from left to
    // right: a test that passes its own LC_ALL overrides the C locale. Standard error goes to a
    // file, which keeps Out to standard output alone.
    const std::string command =
        "env -u LANG -u LC_NUMERIC -u SHEETRUN_DIAGNOSTICS "
        "-u SHEETRUN_EXIT_STATUS -u SHEETRUN_APPLICATION -u SHEETRUN_FORMATS "
        "-u SHEETRUN_LOCK_WAIT LC_ALL=C " +
        settings + " " + Quote(SHEETRUN_BINARY) + " task.txt " + Quote(report) + " 2>err.txt";
    tOutcome outcome;
    const auto result = RunShell(dir.Path(), command);
    outcome.Status = result.Status;
    outcome.Out = result.Out;
    // The redirection truncates err.txt at the start of each run, so Err holds the notes of this
    // run only, even when a test runs the program several times in one directory.
    outcome.Err = ReadBytes(dir / "err.txt");
    std::error_code ec;
    // Some tests name a folder, or a path whose parent does not exist, as the report. The
    // error_code overload answers false there instead of throwing, and the read is skipped.
    if (std::filesystem::is_regular_file(dir / report, ec)) {
        outcome.Report = ReadBytes(dir / report);
    }
    return outcome;
}

void Task(const tTempDir& dir, const std::string& lines) {
    WriteBytes(dir / "task.txt", lines);
}

// A workbook of the program's own making: sheet Data with rows r1, r2 and columns c1, c2.
void MakeBook(const tTempDir& dir) {
    // There is no line for r2.c2, so that cell stays empty. Written at 1,1 the table covers A1:C3:
    // column labels in row 1, row labels in column A and four value cells, three of them filled.
    WriteBytes(dir / "table.txt", "r1.c1       1\r\nr1.c2       2\r\nr2.c1       3\r\n");
    Task(dir, "table.txt\r\nbook.xls\r\n2\r\nData\r\n1,1\r\n");
    const tOutcome made = RunTask(dir, "");
    // This helper runs inside the preparation of other cases. Throwing stops the test at the
    // setup, where an expectation would let it go on and fail later with a misleading message.
    if (made.Report != "All Done\r\n") {
        throw std::runtime_error("the workbook could not be made: " + made.Report);
    }
    // The report of this setup run must go, or the run under test could leave none of its own and
    // still appear to have reported. The files table.txt and book.xls stay, and some cases use
    // both.
    std::filesystem::remove(dir / "report.txt");
}

// Only the filepass record goes into the globals, and the one sheet, S, has an empty stream.
// Nothing in the book is really enciphered, so the refusal that the case expects has to come from
// the record itself.
std::string EncryptedBook() {
    test::tBytes filepass;
    filepass.U16(0).U16(0x1234).U16(0x5678);
    test::tBiffBuilder globals;
    globals.Rec(0x002F, filepass);
    return test::CompoundFile(u"Workbook", test::Biff8Stream(globals.Stream, {{"S", ""}})).Bytes;
}

// One run to check. Prepare is called on a fresh directory for each of three runs, so it has to
// create everything the task needs and must not count on files from an earlier call.
struct tCase {
    const char* What;
    std::function<void(const tTempDir&)> Prepare;
    // Without the line end: the test adds it when comparing the report, and looks for the bare
    // text in the diagnostics.
    const char* ReportLine;
    int Code; // the report code, the exit status asked for with SHEETRUN_EXIT_STATUS=code
    std::vector<std::string> Notes; // each must appear in the diagnostics
};

const std::vector<tCase>& Cases() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for the loop over the cases.
    static const std::vector<tCase> cases = {
        {"task file of four lines",
         [](const tTempDir& d) { Task(d, "a.xls\r\nb.txt\r\n1\r\n\r\n"); },
         "Error       Invalid task file",
         1,
         {"the task file has 4 lines; it must have 5 to 7"}},
        {"no extension names an action",
         [](const tTempDir& d) { Task(d, "a.xlsx\r\nb.txt\r\n1\r\n\r\nA1\r\n"); },
         "Error       Cannot determine action",
         3,
         {"line 1 \"a.xlsx\" does not end in .xls, .wk1, .wq1 or .wks and line 2",
          "(SHEETRUN_FORMATS=xlsx,ods lets a task name those workbooks)"}},
        {"number of dimensions with a trailing blank",
         [](const tTempDir& d) { Task(d, "in.txt\r\nout.xls\r\n2 \r\n\r\n1,1\r\n"); },
         "Error       Invalid dimensionality",
         4,
         {"line 3 \"2 \" is not an integer"}},
        {"encrypted workbook",
         [](const tTempDir& d) {
             WriteBytes(d / "book.xls", EncryptedBook());
             Task(d, "book.xls\r\nout.txt\r\n1\r\n\r\nA1:B2\r\n");
         },
         "Error       Cannot open Excel file",
         8,
         {"opening the workbook " + std::string("/"), "the workbook is encrypted"}},
        {"sheet that the workbook does not have",
         [](const tTempDir& d) {
             MakeBook(d);
             // The name is a misspelling of Data. The expected note lists the sheets in workbook
             // order, with Data in front of Sheet1.
             Task(d, "book.xls\r\nout.txt\r\n2\r\nDtaa\r\nA1:C3\r\n");
         },
         "Error       Cannot open specified sheet",
         9,
         {"selecting the sheet \"Dtaa\"",
          "no sheet named \"Dtaa\"; the sheets are \"Data\", \"Sheet1\""}},
        {"range name that names nothing",
         [](const tTempDir& d) {
             MakeBook(d);
             // Totals is no cell address, and MakeBook defines no names, which is why the expected
             // note ends in "none".
             Task(d, "book.xls\r\nout.txt\r\n2\r\nData\r\nTotals\r\n");
         },
         "Error       Cannot read specified range",
         10,
         {"reading the range \"Totals\"",
          "\"Totals\" names no range; the workbook's defined names: none"}},
        {"data line with too few label components",
         [](const tTempDir& d) {
             WriteBytes(d / "in.txt", "a.x       1\r\n\r\nb       2\r\n");
             Task(d, "in.txt\r\nout.xls\r\n2\r\n\r\n1,1\r\n");
         },
         "Error       Invalid source file",
         12,
         {"data line 3 \"b       2\": 1 label component where N = 2 needs 2"}},
        {"value that is not a number",
         [](const tTempDir& d) {
             // The decimal comma is what makes this value fail, and RunTask's LC_ALL=C keeps the
             // outcome from depending on the locale of the machine.
             WriteBytes(d / "in.txt", "a.x       1\r\na.y       1,5\r\n");
             Task(d, "in.txt\r\nout.xls\r\n2\r\n\r\n1,1\r\n");
         },
         "Error       Non-numeric data",
         17,
         {"data line 2 \"a.y       1,5\": the value \"1,5\" is not a number"}},
        {"row label longer than a cell holds",
         [](const tTempDir& d) {
             // The label of 40000 characters is longer than the 32767 a cell holds, yet the line
             // itself is well formed. The failure therefore shows only when writing and carries
             // code 13, not the source file's 12. Row 1 holds the column labels and A2 the label
             // "a", so the long one belongs in A3.
             WriteBytes(d / "in.txt",
                        "a.x       1\r\n" + std::string(40000, 'b') + ".x       2\r\n");
             Task(d, "in.txt\r\nout.xls\r\n2\r\n\r\n1,1\r\n");
         },
         "Error       Cannot write into specified range",
         13,
         {"cell A3: a cell holds at most 32767 characters"}},
        {"missing data file",
         [](const tTempDir& d) { Task(d, "missing.txt\r\nout.xls\r\n1\r\n\r\n1,1\r\n"); },
         "Error       Cannot open source file",
         14,
         {"reading the data file /"}},
        {"/m alone on line 7 is a positional export",
         [](const tTempDir& d) {
             WriteBytes(d / "in.txt", "a.x       1\r\n");
             Task(d, "in.txt\r\nout.xls\r\n2\r\n\r\n1,1\r\n\r\n/m\r\n");
         },
         "All Done",
         0,
         {"action 2: positional export",
          "line 7 \"/m\" is ignored: /m on line 7 counts only after /l on line 6"}},
        {"import range narrower than N needs",
         [](const tTempDir& d) {
             MakeBook(d);
             // A1:A3 is a single column. With N = 2 the first column is taken by labels, which
             // leaves no column for values: the import succeeds with 0 lines, and the note has to
             // explain the empty result.
             Task(d, "book.xls\r\nout.txt\r\n2\r\nData\r\nA1:A3\r\n");
         },
         "All Done",
         0,
         {"0 data lines written to /",
          "the import gave no lines: the range has 3 rows and 1 column; N = 2 needs a header "
          "row over the values and 1 label column before them"}},
        {"import that gives lines",
         [](const tTempDir& d) {
             MakeBook(d);
             // A1:C3 is the whole table that MakeBook wrote. Of its four value cells r2.c2 is
             // empty, so 3 data lines come out.
             Task(d, "book.xls\r\nout.txt\r\n2\r\nData\r\nA1:C3\r\n");
         },
         "All Done",
         0,
         {"version ", "action 3: import, range by address or name", "3 data lines written to /"}},
        {"matching export with lines that match no cell",
         [](const tTempDir& d) {
             MakeBook(d);
             WriteBytes(d / "new.txt", "r1.c1       5\r\nr9.c1       6\r\nr2.c9       7\r\n");
             Task(d, "new.txt\r\nbook.xls\r\n2\r\nData\r\nA1:C3\r\n/l\r\n");
         },
         "All Done",
         0,
         {"1 values placed into the table",
          "2 data lines matched no cell of the table (the first: data line 2 \"r9.c1       6\")"}},
        {"sheet name with a trailing blank becomes a new sheet",
         [](const tTempDir& d) {
             MakeBook(d);
             // With its trailing blank the name differs from Data, so the run adds a second sheet
             // and does not write to the existing one. The report still says All Done, and only
             // the notes show what happened.
             Task(d, "table.txt\r\nbook.xls\r\n2\r\nData \r\n1,1\r\n");
         },
         "All Done",
         0,
         {"the sheet name \"Data \" begins or ends with a blank",
          "no sheet is named \"Data \": added it as a new sheet (its name begins or ends with a "
          "blank)"}},
    };
    return cases;
}

// Each case runs three times, each time in a new directory because a run changes its files:
// without settings as the baseline, with diagnostics, and with the exit status. The last two are
// compared with the baseline, so a setting that altered anything beyond its own output would show.
TEST(Diagnostics, EachRunNamesItsCauseAndTheRunIsOtherwiseUnchanged) {
    for (const tCase& c : Cases()) {
        tTempDir plain;
        c.Prepare(plain);
        const tOutcome off = RunTask(plain, "");
        EXPECT_EQ(off.Report, std::string(c.ReportLine) + "\r\n") << c.What;
        // Without SHEETRUN_EXIT_STATUS the status is 0 even for a failed task; the report line
        // alone tells failure from success.
        EXPECT_EQ(off.Status, 0) << c.What;
        EXPECT_EQ(off.Out, "") << c.What;
        EXPECT_EQ(off.Err, "") << c.What; // unset: nothing at all on standard error

        tTempDir noted;
        c.Prepare(noted);
        const tOutcome on = RunTask(noted, "SHEETRUN_DIAGNOSTICS=1");
        EXPECT_EQ(on.Report, off.Report) << c.What;
        EXPECT_EQ(on.Status, 0) << c.What;
        EXPECT_EQ(on.Out, "") << c.What;
        for (const std::string& note : c.Notes) {
            EXPECT_NE(on.Err.find(note), std::string::npos)
                << c.What << ": no note \"" << note << "\" in:\n"
                << on.Err;
        }
        // Besides the notes on the cause, the diagnostics repeat the report line together with the
        // full path of the report.
        EXPECT_NE(on.Err.find("sheetrun: report " + noted.Path() + "/report.txt: " + c.ReportLine),
                  std::string::npos)
            << c.What << ":\n"
            << on.Err;
        // Files the run wrote hold the same bytes either way.
        for (const char* file : {"out.txt", "out.xls", "book.xls"}) {
            std::error_code ec;
            EXPECT_EQ(std::filesystem::exists(plain / file, ec),
                      std::filesystem::exists(noted / file, ec))
                << c.What << " " << file;
            // For book.xls only its presence is compared. The bytes are compared for the two
            // output files, and only when they exist, since most failing cases write none.
            if (std::filesystem::exists(plain / file, ec) && std::string(file) != "book.xls") {
                EXPECT_EQ(ReadBytes(plain / file), ReadBytes(noted / file))
                    << c.What << " " << file;
            }
        }

        tTempDir coded;
        c.Prepare(coded);
        const tOutcome exit = RunTask(coded, "SHEETRUN_EXIT_STATUS=code");
        EXPECT_EQ(exit.Status, c.Code) << c.What;
        EXPECT_EQ(exit.Report, off.Report) << c.What;
        // The exit status setting must not switch on the diagnostics: the two work independently.
        EXPECT_EQ(exit.Err, "") << c.What;
    }
}

// A workbook locked by another run past the wait: the open code, and the note names the lock.
TEST(Diagnostics, AHeldWorkbookLockIsNamed) {
    tTempDir dir;
    MakeBook(dir);
    Task(dir, "table.txt\r\nbook.xls\r\n2\r\nData\r\n1,1\r\n");
    // Taken after MakeBook, whose own run writes the same workbook, and held by this process until
    // the test ends. The lock is a separate file, named after the workbook with .lock added.
    const tFileLock held(dir / "book.xls.lock", tLockKind::Exclusive, std::chrono::milliseconds(0));
    // A wait of 0 makes the run give up on the held lock at once, so the test does not have to sit
    // out a waiting time.
    const tOutcome outcome = RunTask(dir, "SHEETRUN_DIAGNOSTICS=1 SHEETRUN_LOCK_WAIT=0");
    EXPECT_EQ(outcome.Report, "Error       Cannot open Excel file\r\n");
    EXPECT_NE(outcome.Err.find("the workbook's lock " + dir.Path() +
                               "/book.xls.lock is held by another run past the wait"),
              std::string::npos)
        << outcome.Err;
}

TEST(Diagnostics, APathSettingAppendsToThatFileAndLeavesStandardErrorEmpty) {
    tTempDir dir;
    Task(dir, "a.txt\r\nb.txt\r\n1\r\n\r\nA1\r\n");
    const std::string log = dir / "notes.log";
    // Text from before the runs, which must still be at the front afterwards: the setting appends
    // and does not start the file anew.
    WriteBytes(log, "earlier\n");
    for (int run = 0; run < 2; ++run) {
        const tOutcome outcome = RunTask(dir, "SHEETRUN_DIAGNOSTICS=" + Quote(log));
        EXPECT_EQ(outcome.Err, "");
    }
    const std::string notes = ReadBytes(log);
    // Searching backwards from position 0 can match only at position 0, so this checks how the
    // text begins. The earlier line must be followed directly by the first run's version note.
    EXPECT_EQ(notes.rfind("earlier\nsheetrun: version ", 0), 0u) << notes;
    std::size_t versions = 0;
    // Counts the version notes, one for each run. Searching on from at + 1 steps past the hit just
    // found; without the + 1 the loop would find the same one for ever.
    for (std::size_t at = notes.find("sheetrun: version "); at != std::string::npos;
         at = notes.find("sheetrun: version ", at + 1)) {
        ++versions;
    }
    EXPECT_EQ(versions, 2u) << notes;
    EXPECT_NE(notes.find("line 1 \"a.txt\" does not end in"), std::string::npos) << notes;
}

// A report that cannot be written: the note gives the cause the system gave.
TEST(Diagnostics, AReportThatCannotBeWrittenIsExplained) {
    struct tReportCase {
        const char* What;
        const char* Report;
        std::function<void(const tTempDir&)> Prepare;
        // The fixed words that come just before the path in the note. The test cuts the text after
        // them and looks for the path and the system's reason in what remains.
        std::string Cause;
    };
    const tReportCase cases[] = {
        {"a folder that does not exist", "missing/report.txt", [](const tTempDir&) {},
         "cannot be written: cannot create a file beside "},
        {"a read-only report", "report.txt",
         [](const tTempDir& d) {
             WriteBytes(d / "report.txt", "All Done\r\n");
             // The three read bits replace all permissions, so nobody has a write bit. The file
             // already holds a report, which the run must refuse to replace.
             std::filesystem::permissions(d / "report.txt",
                                          std::filesystem::perms::owner_read |
                                              std::filesystem::perms::group_read |
                                              std::filesystem::perms::others_read);
         },
         "cannot be written: will not replace read-only "},
    };
    for (const tReportCase& c : cases) {
        tTempDir dir;
        Task(dir, "a.txt\r\nb.txt\r\n1\r\n\r\nA1\r\n");
        c.Prepare(dir);
        const tOutcome noted = RunTask(dir, "SHEETRUN_DIAGNOSTICS=1", c.Report);
        EXPECT_NE(noted.Out.find("Invocation syntax"), std::string::npos) << c.What;
        const std::size_t at = noted.Err.find(c.Cause);
        // An assertion and not an expectation, because the position is used to cut the string
        // below, which makes no sense when nothing was found.
        ASSERT_NE(at, std::string::npos) << c.What << ":\n" << noted.Err;
        // The system's own words for the failure follow the path.
        const std::string rest = noted.Err.substr(at + c.Cause.size());
        EXPECT_NE(rest.find(dir.Path() + "/" + c.Report + ": "), std::string::npos)
            << c.What << ":\n"
            << noted.Err;
        EXPECT_NE(rest.find(" (the usage text went to standard output instead)"), std::string::npos)
            << c.What << ":\n"
            << noted.Err;
    }
}

// Texts the locale's code page cannot hold become "?"; the run says how many.
TEST(Diagnostics, CharactersTheCodePageLacksAreCounted) {
    tTempDir dir;
    // Row labels in Greek, written into the workbook under a UTF-8 locale.
    WriteBytes(dir / "table.txt", "\xCE\xA9\xCE\xBC.c1       1\r\nr2.c1       2\r\n");
    Task(dir, "table.txt\r\nbook.xls\r\n2\r\nData\r\n1,1\r\n");
    ASSERT_EQ(RunTask(dir, "").Report, "All Done\r\n");
    Task(dir, "book.xls\r\nout.txt\r\n2\r\nData\r\nA1:B3\r\n");

    const tOutcome utf8 = RunTask(dir, "SHEETRUN_DIAGNOSTICS=1");
    EXPECT_EQ(utf8.Err.find("code page"), std::string::npos) << utf8.Err;

    // This LC_ALL comes after the one RunTask sets and wins, so the run reads the texts through a
    // code page without Greek letters.
    const tOutcome latin1 = RunTask(dir, "LC_ALL=de_DE.ISO-8859-1 SHEETRUN_DIAGNOSTICS=1");
    // Each letter becomes one question mark, so the label keeps its length of two. The r2 line
    // comes first, although table.txt began with the Greek row.
    EXPECT_EQ(ReadBytes(dir / "out.txt"), "r2.c1       2\r\n??.c1       1\r\n");
    EXPECT_NE(latin1.Err.find("sheetrun: 2 characters of the workbook's texts are not in the "
                              "code page ISO-8859-1 and were read as \"?\""),
              std::string::npos)
        << latin1.Err;
    // The same replacement without diagnostics: the output is identical and nothing is said about
    // it.
    const tOutcome quiet = RunTask(dir, "LC_ALL=de_DE.ISO-8859-1");
    EXPECT_EQ(quiet.Err, "");
    EXPECT_EQ(ReadBytes(dir / "out.txt"), "r2.c1       2\r\n??.c1       1\r\n");
}

TEST(Diagnostics, RunsWithoutAReportCodeGetTheirOwnExitStatus) {
    tTempDir dir;
    Task(dir, "a.txt\r\nb.txt\r\n1\r\n\r\nA1\r\n");
    // A folder stands where the report should go, so the run cannot write it and RunTask leaves
    // Report empty.
    std::filesystem::create_directory(dir / "reportdir");
    // The report cannot be written: the usage text, and a status apart from the codes.
    const tOutcome unwritable = RunTask(dir, "SHEETRUN_EXIT_STATUS=code", "reportdir");
    // The report codes in Cases() run from 0 to 17, so 74 cannot be mistaken for one of them.
    EXPECT_EQ(unwritable.Status, 74);
    EXPECT_NE(unwritable.Out.find("Invocation syntax"), std::string::npos);
    const tOutcome noted = RunTask(dir, "SHEETRUN_DIAGNOSTICS=1", "reportdir");
    // An unwritable report does not change the status by itself; that needs SHEETRUN_EXIT_STATUS.
    // The note also gives the line that would have been reported, as it would otherwise be lost.
    EXPECT_EQ(noted.Status, 0);
    EXPECT_NE(noted.Err.find("cannot be written: it is no regular file (a folder, FIFO or "
                             "device) (the usage text went to standard output instead); the "
                             "line would have been: Error       Cannot determine action"),
              std::string::npos)
        << noted.Err;

    // RunTask passes a report name in every call, so the run with too few arguments is started
    // directly. It has a third status, 64, and also keeps standard error empty.
    const auto usage = RunShell(dir.Path(), "env SHEETRUN_EXIT_STATUS=code " +
                                                Quote(SHEETRUN_BINARY) + " task.txt 2>err.txt");
    EXPECT_EQ(usage.Status, 64);
    EXPECT_EQ(ReadBytes(dir / "err.txt"), "");
    // Any other value is not understood: the status stays as it always was.
    const tOutcome other = RunTask(dir, "SHEETRUN_EXIT_STATUS=yes");
    EXPECT_EQ(other.Status, 0);
    EXPECT_EQ(other.Err, "");
}

} // namespace
} // namespace sheetrun
