// tolvane-cli: the list work of the program for scripts and timers, without a display.
#include "Commands.h"

#include "hash/CodePage.h"

#include "TolvaneVersion.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace Cli
{

namespace
{

// %1 is the command name and %2 one form of its synopsis; PrintUsageLine finds "tolvane-cli" in
// the formatted line in either language to align later forms.
const Text kUsageLine{"Usage: tolvane-cli %1 %2", "使い方: tolvane-cli %1 %2"};
const Text kTryHelp{"Run \"tolvane-cli %1 --help\" for more.", "詳しくは \"tolvane-cli %1 --help\" を。"};
const Text kNoCommand{"no command given", "コマンドが指定されていません"};
// Reported with the overview when the first argument names no command in the table.
const Text kUnknownCommand{"unknown command %1", "知らないコマンドです: %1"};

// The overview prints in three parts: this head, one padded line per command from the table, then
// kOverviewEnd.
const Text kOverview{"Usage: tolvane-cli COMMAND [ARGUMENTS]\n"
                     "Works on NG image lists (NGFiles.txt) as Tolvane does, without a window.\n"
                     "\n"
                     "Commands:\n",
                     "使い方: tolvane-cli コマンド [引数]\n"
                     "NG画像リスト (NGFiles.txt) を Tolvane と同じやり方で、ウィンドウなしで扱います。\n"
                     "\n"
                     "コマンド:\n"};
const Text kOverviewEnd{"\n"
                        "Run \"tolvane-cli COMMAND --help\" for a command's details.\n"
                        "Entries go to standard output in list-file syntax (CP932, CR LF), messages to\n"
                        "standard error. Exit status: 0 success, 1 failure (explained), 2 usage error.\n"
                        "A file given as - is standard input, and -o - writes to standard output.\n"
                        "A list open in Tolvane is written only through it: apply and update hand their\n"
                        "work to Tolvane, the other commands leave such a list alone and exit with 1.\n",
                        "\n"
                        "各コマンドの説明は \"tolvane-cli コマンド --help\" で。\n"
                        "NG情報はリストファイルの書式 (CP932、CR LF) で標準出力に、メッセージは標準エラーに出ます。\n"
                        "終了コード: 0 成功、1 失敗 (理由を表示)、2 使い方の誤り。\n"
                        "ファイルを読むところで - は標準入力を、-o - は標準出力を表します。\n"
                        "Tolvane で開いているリストは Tolvane を通してだけ書き換えます: apply と update は\n"
                        "仕事を Tolvane に渡し、ほかのコマンドはそのリストに手を触れずに 1 で終わります。\n"};

// Built once, on first use, and kept for the whole process, so FindCommand can return pointers
// into it. Each entry gives the name, the synopsis with one line per form, the overview summary,
// the --help details, the options and the function run for it. An option is a short letter (0 for
// none), a long name, and whether it takes a value: true for -o, --cacert and --timeout, false for
// -r, --dry-run, --images and --both.
const std::vector<Command>& Commands()
{
    static const std::vector<Command> commands = {
        {"hash",
         "[-r] PATH...",
         {"NG hashes of image files, one \"HASH=name\" line each",
          "画像ファイルのNGハッシュ値を \"ハッシュ値=名前\" の行で出力"},
         {"Prints HASH=NAME for each file in the order given, NAME being its path as given\n"
          "(under a folder walked with -r, the folder as given, then the names below it),\n"
          "so files of one name in two folders stay apart; append the output to a list to\n"
          "register them. Files named are hashed whatever their extension; folders are\n"
          "walked with -r. A PATH of - hashes standard input, named \"-\" (a file named -\n"
          "is given as ./-). A name that cannot be written in a list (CP932, one line) is\n"
          "reported on standard error and left out, the exit status is then 1; the other\n"
          "files are still hashed. Files are hashed on two cores.\n"
          "\n"
          "  -r, --recursive  walk folders (names in sorted order, linked folders not\n"
          "                   entered), taking files ending in .jpg .jpeg .gif .png .bmp\n"
          "                   (letter case ignored)\n",
          "ファイルごとに ハッシュ値=名前 を指定順に出力します。名前は指定したとおりのパス\n"
          "(-r でたどったフォルダの中では、指定したフォルダにその下の名前を続けたもの) なので、\n"
          "別々のフォルダにある同じ名前のファイルも区別できます。出力をリストに追記すれば登録\n"
          "になります。指定したファイルは拡張子に関係なく計算し、フォルダは -r でたどります。\n"
          "PATH が - なら標準入力を計算し、名前は \"-\" です (- という名前のファイルは ./- と\n"
          "指定)。リストに書けない名前 (CP932 の一行にならないもの) は標準エラーに報告して\n"
          "出力せず、終了コードは 1 になります。ほかのファイルはそのまま計算します。計算は\n"
          "二つのコアで行います。\n"
          "\n"
          "  -r, --recursive  フォルダをたどり (名前順、リンクされたフォルダには入らない)、\n"
          "                   .jpg .jpeg .gif .png .bmp (大文字小文字を区別しない) のファイルを取る\n"},
         {{'r', "recursive", false}},
         RunHash},
        {"merge",
         "-o OUT LIST...",
         {"merge list files in order into OUT", "リストファイルを順にマージして OUT に書く"},
         {"Opens the lists in order as the program opens several files: an entry whose\n"
          "hash is already listed adds its comment, every comment is brought to normal\n"
          "form, and new hashes follow in the order met. OUT is replaced only after a\n"
          "complete write; it may be one of the LISTs. A LIST of - is read from standard\n"
          "input; with -o - the merged list goes to standard output.\n"
          "\n"
          "  -o, --output OUT  the list file to write (required; - for standard output)\n",
          "プログラムで複数のファイルを開くのと同じく、順にマージします。既にあるハッシュ値の\n"
          "コメントは追加され、コメントはすべて正規形になり、新しいハッシュ値は出てきた順に\n"
          "続きます。OUT は書き込みが完了してから置き換えます。LIST の一つでも構いません。\n"
          "LIST が - なら標準入力から読み、-o - ならマージしたリストを標準出力に出します。\n"
          "\n"
          "  -o, --output OUT  書き込むリストファイル (必須。- なら標準出力)\n"},
         {{'o', "output", true}},
         RunMerge},
        {"normalize",
         "LIST",
         {"rewrite a list in normal form, in place", "リストを正規形に書き直す"},
         {"Loads LIST as opening it does and saves it as the program saves: repeated\n"
          "hashes merged, comments in normal form, CP932 with CR LF, other lines dropped.\n"
          "A list already in normal form (any list the program saved) is left untouched;\n"
          "a file with no entry line at all is refused. The file is replaced only after a\n"
          "complete write. A LIST of - is read from standard input and its normal form\n"
          "written to standard output.\n",
          "開くときと同じく読み込み、プログラムの保存と同じく書きます: 重複したハッシュ値は\n"
          "まとめ、コメントは正規形、CP932 と CR LF、NG情報でない行は捨てます。既に正規形の\n"
          "リスト (プログラムが保存したもの) には手を触れません。NG情報の行が一つもない\n"
          "ファイルは扱いません。書き込みが完了してから置き換えます。LIST が - なら標準入力\n"
          "から読み、正規形を標準出力に出します。\n"},
         {},
         RunNormalize},
        {"harvest",
         "[-o LIST] [--cacert FILE] [--timeout SECONDS] URL",
         {"NG entries posted in a thread", "スレに書き込まれたNG情報を取得"},
         {"Fetches the thread's dat (http or https) and takes every HASH=comment of the\n"
          "posts the address selects (a trailing range such as 100- or 5,7-9), as the\n"
          "menu command does. With -o they are merged into LIST (created when missing,\n"
          "saved only when it changes), otherwise printed. The address to continue from\n"
          "is reported on standard error as \"continue from: URL\".\n"
          "\n"
          "  -o, --output LIST  merge into this list file (- prints, as without -o)\n"
          "      --cacert FILE  trust the CA certificates in FILE (PEM) instead of the system's\n"
          "      --timeout SECONDS  give up on a fetch (the dat, an image) still running after\n"
          "                         SECONDS; without it a fetch goes on while data keeps\n"
          "                         coming and fails only after 5 s without any\n",
          "スレのdatを取得し (http か https)、アドレスが選ぶ書き込み (末尾の 100- や 5,7-9 など)\n"
          "の ハッシュ値=コメント をメニューのコマンドと同じく取り出します。-o があれば LIST\n"
          "にマージし (なければ作り、変わったときだけ保存)、なければ出力します。次回の取得先\n"
          "を標準エラーに \"次回の取得先: URL\" と表示します。\n"
          "\n"
          "  -o, --output LIST  このリストファイルにマージする (- なら -o なしと同じく出力)\n"
          "      --cacert FILE  https ではシステムの証明書の代わりに FILE の CA 証明書 (PEM) を信頼する\n"
          "      --timeout SECONDS  一つの取得 (dat や画像一枚) が SECONDS 秒たっても終わらなければ\n"
          "                         あきらめる。指定しなければ、データが届く限り待ち、5 秒\n"
          "                         届かないときだけ失敗とする\n"},
         {{'o', "output", true}, {0, "cacert", true}, {0, "timeout", true}},
         RunHarvest,
         nullptr,
         true},
        {"images",
         "[-o LIST] [--cacert FILE] [--timeout SECONDS] URL",
         {"NG hashes of the images posted in a thread", "スレに貼られた画像のNGハッシュ値を取得"},
         {"Fetches the thread's dat, then each image address of the selected posts\n"
          "(.jpg .jpeg .gif .png .bmp) over http, and lists each image under the comment\n"
          "\"p\" + its address from \"://\" on. Hashes already listed keep their entry.\n"
          "With -o the new ones go into LIST, otherwise they are printed. On a terminal a\n"
          "progress line counts the images. The address to continue from is reported\n"
          "as for harvest.\n"
          "\n"
          "  -o, --output LIST  add to this list file (- prints, as without -o)\n"
          "      --cacert FILE  trust the CA certificates in FILE (PEM) instead of the system's\n"
          "      --timeout SECONDS  give up on a fetch (the dat, an image) still running after\n"
          "                         SECONDS; without it a fetch goes on while data keeps\n"
          "                         coming and fails only after 5 s without any\n",
          "スレのdatを取得し、選んだ書き込みの画像アドレス (.jpg .jpeg .gif .png .bmp) を\n"
          "順に http で取得して、\"p\" + \"://\" 以降のアドレス をコメントに登録します。既にある\n"
          "ハッシュ値はそのままです。-o があれば新しいものを LIST に加え、なければ出力します。\n"
          "端末では進み具合を一行で表示します。次回の取得先は harvest と同じく表示します。\n"
          "\n"
          "  -o, --output LIST  このリストファイルに加える (- なら -o なしと同じく出力)\n"
          "      --cacert FILE  https ではシステムの証明書の代わりに FILE の CA 証明書 (PEM) を信頼する\n"
          "      --timeout SECONDS  一つの取得 (dat や画像一枚) が SECONDS 秒たっても終わらなければ\n"
          "                         あきらめる。指定しなければ、データが届く限り待ち、5 秒\n"
          "                         届かないときだけ失敗とする\n"},
         {{'o', "output", true}, {0, "cacert", true}, {0, "timeout", true}},
         RunImages,
         nullptr,
         true},
        {"apply",
         "[--timeout SECONDS] add|del hash|image LIST DAT [RANGE]\n[--timeout SECONDS] REQUEST",
         {"what a browser request does to a list file", "専ブラからの要求をリストファイルに行う"},
         {"add hash merges the HASH=comment lines of the posts in RANGE (all posts when\n"
          "omitted, e.g. 5 or 10-20,30) of the dat file DAT into LIST; del hash removes\n"
          "their hashes. add image fetches the images those posts link to and adds their\n"
          "hashes; del image removes them. addedit and deledit mean add and del.\n"
          "REQUEST is the argument a browser passes to the program,\n"
          "--COMMAND:KIND:FOLDER:DAT/RANGE, whose list is FOLDER + NGFiles.txt.\n"
          "LIST must exist; it is saved only when it changes. When Tolvane has LIST open\n"
          "and it is named NGFiles.txt, the request goes to Tolvane, which carries it out.\n"
          "\n"
          "      --timeout SECONDS  give up on an image still downloading after SECONDS;\n"
          "                         without it a download goes on while data keeps coming\n"
          "                         and fails only after 5 s without any\n",
          "add hash は dat ファイル DAT の RANGE (省略時はすべて。例 5 や 10-20,30) の書き込み\n"
          "にある ハッシュ値=コメント を LIST にマージし、del hash はそのハッシュ値を削除します。\n"
          "add image はそれらの書き込みの画像を取得してハッシュ値を加え、del image は削除\n"
          "します。addedit と deledit は add と del と同じです。REQUEST は専ブラがプログラムに\n"
          "渡す引数 --コマンド:種類:フォルダ:DAT/範囲 で、リストは フォルダ + NGFiles.txt です。\n"
          "LIST は既にあるファイルで、変わったときだけ保存します。Tolvane が LIST を開いていて、\n"
          "名前が NGFiles.txt なら、要求は Tolvane に渡り、そちらで実行されます。\n"
          "\n"
          "      --timeout SECONDS  画像一枚の取得が SECONDS 秒たっても終わらなければあきらめる。\n"
          "                         指定しなければ、データが届く限り待ち、5 秒届かないときだけ\n"
          "                         失敗とする\n"},
         {{0, "timeout", true}},
         RunApply,
         IsBrowserRequest},
        {"check",
         "LIST",
         {"report lines that are no entries, repeated hashes, comments not in normal form",
          "NG情報でない行、重複したハッシュ値、正規形でないコメントを報告"},
         {"Prints one line per problem on standard output as LIST:LINE: what. Exit status\n"
          "1 when there is any, 0 for a clean list. A LIST of - is read from standard input.\n",
          "問題ごとに LIST:行: 内容 を標準出力に出します。問題があれば終了コード 1、\n"
          "なければ 0 です。LIST が - なら標準入力から読みます。\n"},
         {},
         RunCheck},
        {"sources",
         "LIST\nLIST add [--images|--both] URL\nLIST remove URL",
         {"show, add or remove the sources a list is updated from", "リストの登録元を表示・追加・削除"},
         {"A source is a report thread (its read.cgi address) whose posts give NG lines,\n"
          "images (--images) or both (--both), or a list published at an http or https URL.\n"
          "A thread address ending in a range such as 346- starts at that post. Tolvane's\n"
          "window keeps the same sources. Without add or remove, one line a source on\n"
          "standard output, tab-separated: kind, what it gives, address, next post, last\n"
          "update (UTC), its outcome, entries it added, and why it failed.\n"
          "\n"
          "      --images  take the images the thread's posts link to\n"
          "      --both    take both NG lines and images\n",
          "登録元は、NG情報の書き込み (既定)、画像 (--images)、またはその両方 (--both) を取る\n"
          "報告スレ (read.cgi のアドレス) か、http や https の URL で公開されているリストです。\n"
          "346- のような範囲で終わるスレのアドレスは、その書き込みから取ります。Tolvane の\n"
          "ウィンドウと同じ登録元です。add も remove もなければ、登録元ごとに一行、タブ区切りで\n"
          "種類、取るもの、アドレス、次の書き込み、最終更新 (UTC)、結果、追加した数、失敗の理由\n"
          "を標準出力に出します。\n"
          "\n"
          "      --images  スレの書き込みが貼った画像を取る\n"
          "      --both    NG情報と画像の両方を取る\n"},
         {{0, "images", false}, {0, "both", false}},
         RunSources},
        {"update",
         "[--dry-run] [--cacert FILE] [--timeout SECONDS] LIST",
         {"update a list from its sources", "リストを登録元から更新"},
         {"Reads every source of LIST once and merges what is new into it as one change:\n"
          "a thread from the post after the last one taken (only the new part of its dat\n"
          "where the server allows), a published list only when it changed since the last\n"
          "update. A thread that is full (1000 posts) or gone is followed on to its next\n"
          "thread, found among the links of its last 20 posts on the same board and with\n"
          "the same title but for numbers and brackets; when there is none it is marked\n"
          "ended. Entries are never removed. At most one request a second goes to a host.\n"
          "Exit status 0 when every source was read (even with nothing new), 1 when any\n"
          "could not be (each reason on standard error). For a timer, see the README.\n"
          "\n"
          "      --dry-run  report what would be added; write neither the list nor the sources\n"
          "      --cacert FILE  trust the CA certificates in FILE (PEM) instead of the system's\n"
          "      --timeout SECONDS  give up on a fetch still running after SECONDS\n",
          "LIST の登録元をそれぞれ一度読み、新しいものを一つの変更としてマージします: スレは\n"
          "前回取った書き込みの次から (サーバーが許せば dat の新しい部分だけ)、公開リストは\n"
          "前回の更新から変わったときだけ。いっぱいになった (1000) スレや消えたスレは、最後の\n"
          "20 の書き込みにある同じ板へのリンクのうち、数字と括弧を除いて同じタイトルの次スレに\n"
          "移ります。見つからなければ終わったものとします。NG情報を削除することはありません。\n"
          "一つのホストへの要求は一秒に一回までです。すべての登録元が読めれば (新しいものが\n"
          "なくても) 終了コード 0、読めないものがあれば 1 (理由はそれぞれ標準エラーに)。\n"
          "タイマーでの使い方は README を。\n"
          "\n"
          "      --dry-run  加わるものを表示するだけで、リストも登録元も書き込まない\n"
          "      --cacert FILE  https ではシステムの証明書の代わりに FILE の CA 証明書 (PEM) を信頼する\n"
          "      --timeout SECONDS  一つの取得が SECONDS 秒たっても終わらなければあきらめる\n"},
         {{0, "dry-run", false}, {0, "cacert", true}, {0, "timeout", true}},
         RunUpdate},
    };
    return commands;
}

// Exact, case-sensitive match on the name; nullptr when none matches, which main treats as an
// unknown command, or after a help word as a request for the overview.
const Command* FindCommand(const std::string& name)
{
    // Every name in the table differs from the others, so the first match is the only one.
    for ( const Command& command : Commands() )
        if ( name == command.name )
            return &command;
    return nullptr;
}

void Print(FILE* out, const std::string& text)
{
    // Writes exactly text.size() bytes, so the text needs no terminating null.
    std::fwrite(text.data(), 1, text.size(), out);
}

void PrintOverview(FILE* out)
{
    Print(out, Say(kOverview));
    // One line per table entry, in table order, so the overview lists the commands as the table
    // orders them.
    for ( const Command& command : Commands() )
    {
        // Two spaces of indent plus the name, padded by resize to 13 columns so the summaries line
        // up: "  normalize" has 11 characters and gets two spaces, while a longer line would be
        // cut.
        std::string line = "  ";
        line += command.name;
        line.resize(13, ' ');
        Print(out, line + Say(command.summary) + "\n");
    }
    Print(out, Say(kOverviewEnd));
}

// One line per form of the command, the later ones aligned under the first.
void PrintUsageLine(FILE* out, const Command& command)
{
    const std::string synopsis = command.synopsis;
    size_t start = 0;
    // Set from the first form's label and reused for every later form.
    std::string indent;
    // The <= test lets the last form, which has no newline after it, print too; "LIST\nLIST add
    // [--images|--both] URL\nLIST remove URL" gives three lines.
    while ( start <= synopsis.size() )
    {
        // With no newline left, this form runs to the end of the synopsis.
        size_t end = synopsis.find('\n', start);
        if ( end == std::string::npos )
            end = synopsis.size();
        // Every form is formatted with the full label, so later lines can be cut at "tolvane-cli".
        const std::string line = Say(kUsageLine, {command.name, synopsis.substr(start, end - start)});
        if ( start == 0 )
        {
            // Only the first form keeps its label. The indent is the label's width in columns:
            // seven for "Usage: ", and eight for the Japanese label, whose three characters take
            // two columns each.
            Print(out, line + "\n");
            // The label before "tolvane-cli" differs by language; Japanese characters take two columns.
            for ( wchar_t c : CodePage::DecodeUtf8(line.substr(0, line.find("tolvane-cli"))) )
                indent.append(c >= 0x1100 ? 2 : 1, ' ');
        }
        else
        {
            // Later forms start at "tolvane-cli", under the first form's program name.
            Print(out, indent + line.substr(line.find("tolvane-cli")) + "\n");
        }
        // end + 1 steps past the newline; after the last form it passes the size and ends the
        // loop.
        start = end + 1;
    }
}

} // namespace

// Reports why the arguments were wrong, prints the command's usage on standard error with a
// pointer to its --help, and returns kUsage, which the overview gives as exit status 2.
int UsageError(const Command& command, const std::string& why)
{
    // The message leads with the program and command, as in "tolvane-cli merge: -o OUT is
    // required".
    ReportLine("tolvane-cli " + std::string(command.name) + ": " + why);
    // The usage goes to standard error, apart from any output of the command.
    PrintUsageLine(stderr, command);
    ReportLine(Say(kTryHelp, {command.name}));
    return kUsage;
}

} // namespace Cli

// Dispatches on the first argument: help words, then --version, then a command from the table,
// whose own arguments are parsed before it runs.
int main(int argc, char** argv)
{
    using namespace Cli;
    // A write past the file-size limit then fails with EFBIG and the save says so,
    // instead of the signal ending us with a temporary file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    // argv[0] is left out, so args[0] is the command name or a help word.
    std::vector<std::string> args(argv + 1, argv + argc);
    if ( args.empty() )
    {
        // Without a command, the overview goes to standard error with exit status kUsage, keeping
        // standard output for results.
        Report(kNoCommand);
        PrintOverview(stderr);
        return kUsage;
    }
    const std::string& name = args.front();
    // Help words are checked before the table, so "help merge", "-h merge" and "--help merge" all
    // print merge's usage and details on standard output; a missing or unknown second name prints
    // the overview instead.
    if ( name == "--help" || name == "-h" || name == "help" )
    {
        // The size test keeps args[1] in range when the help word stands alone.
        const Command* command = args.size() > 1 ? FindCommand(args[1]) : nullptr;
        if ( command )
        {
            PrintUsageLine(stdout, *command);
            // The leading newline puts a blank line between the usage lines and the details.
            Print(stdout, "\n" + Say(command->details));
        }
        else
        {
            PrintOverview(stdout);
        }
        // Help exits with kOk whether a command's details or the overview were printed.
        return kOk;
    }
    // --version counts only as the first argument, before any command name.
    if ( name == "--version" )
    {
        // TOLVANE_VERSION comes from TolvaneVersion.h and is printed as a C string.
        std::printf("tolvane-cli %s\n", TOLVANE_VERSION);
        return kOk;
    }
    const Command* command = FindCommand(name);
    if ( !command )
    {
        // An unknown name gets its message and the overview on standard error, and exit status
        // kUsage, as when no command is given.
        Report(kUnknownCommand, {name});
        PrintOverview(stderr);
        return kUsage;
    }

    // Filled by ParseArgs with the flags, option values, operands and help request that the
    // commands read.
    ParsedArgs parsed;
    std::string error;
    // The command name is dropped, so ParseArgs sees only that command's arguments.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    // ParseArgs gets the command's option table and its operand test; its error text becomes the
    // reason given in the usage error.
    if ( !ParseArgs(rest, command->options, parsed, error, command->isOperand) )
        return UsageError(*command, error);
    // --help after a command name prints the same as "help NAME", once the arguments have parsed.
    if ( parsed.help )
    {
        PrintUsageLine(stdout, *command);
        Print(stdout, "\n" + Say(command->details));
        return kOk;
    }
    // "output" is the long name of -o, the key its parsed value is stored under.
    const auto output = parsed.values.find("output");
    // For a command that prints its entries when given no list, -o - is removed so it runs exactly
    // as without -o, as the harvest and images details state; other commands keep the "-" and
    // handle it themselves, as merge does through IsStandardStream.
    if ( command->printsWithoutOutput && output != parsed.values.end() && output->second == "-" )
        parsed.values.erase(output);
    // The run function's result becomes the exit status; the commands shown here return kOk,
    // kFailed or, through UsageError, kUsage.
    return command->run(*command, parsed);
}
