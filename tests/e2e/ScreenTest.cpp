// The real program's window as a person sees it, under a light and a dark theme: the
// list's rows are read from a screenshot, and a start and an exit write nothing.
#include "tests/e2e/Desktop.h"
#include "tests/e2e/E2ESupport.h"
#include "tests/e2e/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using E2E::Process;
using E2E::WaitFor;

using Rgb = std::array<int, 3>;

// Relative luminance and contrast ratio as WCAG 2 defines them.
double Luminance(const Rgb& c)
{
    double sum = 0;
    const double weight[] = {0.2126, 0.7152, 0.0722};
    for ( int i = 0; i < 3; ++i )
    {
        const double v = c[i] / 255.0;
        sum += weight[i] * (v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    return sum;
}

double Contrast(const Rgb& a, const Rgb& b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::string Hex(const Rgb& c)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c[0], c[1], c[2]);
    return text;
}

/// A screenshot as 8-bit RGB pixels.
struct Shot
{
    int width = 0, height = 0;
    std::string pixels;

    Rgb At(int x, int y) const
    {
        const size_t i = (static_cast<size_t>(y) * width + x) * 3;
        return {static_cast<unsigned char>(pixels[i]), static_cast<unsigned char>(pixels[i + 1]),
                static_cast<unsigned char>(pixels[i + 2])};
    }
};

// import writes a binary PPM: "P6", width, height, maximum, one white space, pixels.
std::optional<Shot> ReadPpm(const std::string& path)
{
    const std::string bytes = E2E::ReadBytes(path);
    std::istringstream in(bytes);
    std::string magic;
    int maximum = 0;
    Shot shot;
    in >> magic >> shot.width >> shot.height >> maximum;
    if ( magic != "P6" || maximum != 255 || shot.width <= 0 || shot.height <= 0 )
        return std::nullopt;
    const size_t start = static_cast<size_t>(in.tellg()) + 1;
    shot.pixels = bytes.substr(start);
    if ( shot.pixels.size() < static_cast<size_t>(shot.width) * shot.height * 3 )
        return std::nullopt;
    return shot;
}

/// One band of a single colour down a column of the screenshot.
struct Band
{
    int top, bottom; // bottom excluded
    Rgb colour;
};

// The list's rows, found as a person would: down a column right of the texts, a run of
// bands of equal height whose colours take turns.
std::vector<Band> FindRows(const Shot& shot, int x)
{
    std::vector<Band> bands;
    for ( int y = 0; y < shot.height; ++y )
    {
        const Rgb c = shot.At(x, y);
        if ( bands.empty() || bands.back().colour != c )
            bands.push_back({y, y + 1, c});
        else
            bands.back().bottom = y + 1;
    }
    std::vector<Band> best, run;
    for ( const Band& band : bands )
    {
        const int h = band.bottom - band.top;
        const bool fits =
            h >= 14 && h <= 48 &&
            (run.empty() || (h == run.back().bottom - run.back().top && band.colour != run.back().colour &&
                             (run.size() < 2 || band.colour == run[run.size() - 2].colour)));
        if ( !fits )
        {
            if ( run.size() > best.size() )
                best = run;
            run.clear();
            if ( h >= 14 && h <= 48 )
                run.push_back(band);
            continue;
        }
        run.push_back(band);
    }
    return run.size() > best.size() ? run : best;
}

struct Theme
{
    const char* name;
    const char* gtkTheme;
    bool dark;
};

class ScreenTest : public ::testing::TestWithParam<Theme>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_desktop.Ok()) << "no X display";
        ASSERT_EQ(std::system("command -v import >/dev/null"), 0) << "ImageMagick's import is needed";
        // Without a window manager the window lands exactly where the settings say.
        E2E::WriteBytes(m_scratch.Path() + "/tolvane.ini",
                        "WindowPosX=0\nWindowPosY=0\nWindowWidth=700\nWindowHeight=500\n");
        m_list = m_scratch.Path() + "/NGFiles.txt";
        std::map<std::string, std::string> entries;
        for ( int i = 0; i < 8; ++i )
            entries[std::string(25, static_cast<char>('A' + i)) + std::to_string(i)] = "comment " + std::to_string(i);
        E2E::WriteList(m_list, entries);
        m_log = m_scratch.Path() + "/program.log";
    }

    void TearDown() override
    {
        if ( m_run && HasFailure() )
            std::cerr << "---- program output\n" << E2E::ReadBytes(m_log);
        m_run.reset();
    }

    // Starts the program on the list under the theme and waits for its window.
    uint32_t Start()
    {
        Process::Options options;
        options.args = {TOLVANE_EXE, m_list};
        options.env = {{"TOLVANE_CONFIG", m_scratch.Path() + "/tolvane.ini"},
                       {"XDG_RUNTIME_DIR", m_scratch.Path()},
                       {"GTK_THEME", GetParam().gtkTheme}};
        options.logPath = m_log;
        m_run = std::make_unique<Process>(options);
        uint32_t window = 0;
        WaitFor(
            [&]
            {
                m_desktop.Poll();
                for ( uint32_t w : m_desktop.VisibleWindowsOf(m_run->Pid()) )
                    if ( m_desktop.Title(w) == "Tolvane - NGFiles.txt" )
                        window = w;
                return window != 0 || !m_run->Running();
            },
            30s);
        return window;
    }

    // A screenshot of the window once the list has painted its rows; kept beside the
    // build as a PNG for people to look at.
    std::optional<Shot> Screenshot(uint32_t window)
    {
        const std::string ppm = m_scratch.Path() + "/shot.ppm";
        std::optional<Shot> shot;
        WaitFor(
            [&]
            {
                const std::string command =
                    "timeout 10 import -depth 8 -window " + std::to_string(window) + " ppm:" + ppm;
                shot = std::system(command.c_str()) == 0 ? ReadPpm(ppm) : std::nullopt;
                return shot && FindRows(*shot, shot->width - 30).size() >= 6;
            },
            15s, 300ms);
        const std::string png = std::string("screen-") + GetParam().name + ".png";
        std::system(("convert " + ppm + " " + png + " 2>/dev/null").c_str());
        std::cout << "screenshot: " << std::filesystem::absolute(png).string() << "\n";
        return shot;
    }

    std::optional<int> ExitByMenu(uint32_t window)
    {
        std::optional<int> status;
        WaitFor(
            [&]
            {
                m_desktop.SendKeys(window, "alt+f x");
                status = m_run->Wait(2s, [this] { m_desktop.Poll(); });
                return status.has_value();
            },
            30s, 0ms);
        return status;
    }

    E2E::ScratchDir m_scratch{"tolvane-screen"};
    E2E::Desktop m_desktop;
    std::string m_list, m_log;
    std::unique_ptr<Process> m_run;
};

TEST_P(ScreenTest, EveryRowIsReadableInBothStripes)
{
    const uint32_t window = Start();
    ASSERT_NE(window, 0u) << "no window";
    const std::optional<Shot> shot = Screenshot(window);
    ASSERT_TRUE(shot.has_value()) << "no screenshot";

    const std::vector<Band> rows = FindRows(*shot, shot->width - 30);
    ASSERT_GE(rows.size(), 6u) << "list rows not found";
    const Rgb even = rows[0].colour, odd = rows[1].colour;
    // The theme reached the list: dark rows under a dark theme, light ones otherwise.
    EXPECT_EQ(Luminance(even) < 0.3, GetParam().dark) << Hex(even);
    // The stripes are told apart, but only slightly.
    EXPECT_GT(Contrast(even, odd), 1.04) << Hex(even) << " " << Hex(odd);
    EXPECT_LT(Contrast(even, odd), 1.5) << Hex(even) << " " << Hex(odd);

    for ( const Band& row : rows )
    {
        // The text is the pixel that stands out most from the row's background.
        double best = 1;
        Rgb text = row.colour;
        for ( int y = row.top + 2; y < row.bottom - 2; ++y )
            for ( int x = 0; x < shot->width - 30; ++x )
                if ( const double c = Contrast(shot->At(x, y), row.colour); c > best )
                {
                    best = c;
                    text = shot->At(x, y);
                }
        EXPECT_GE(best, 4.5) << "row at y=" << row.top << ": text " << Hex(text) << " on " << Hex(row.colour);
    }
}

TEST_P(ScreenTest, StartAndExitWriteNothing)
{
    const uint32_t window = Start();
    ASSERT_NE(window, 0u) << "no window";
    // Time for whatever a start would say late (idle handlers, the first paint).
    std::this_thread::sleep_for(1s);
    const std::optional<int> status = ExitByMenu(window);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(E2E::ReadBytes(m_log), "");
}

INSTANTIATE_TEST_SUITE_P(Themes, ScreenTest,
                         ::testing::Values(Theme{"Light", "Adwaita", false}, Theme{"Dark", "Adwaita:dark", true}),
                         [](const ::testing::TestParamInfo<Theme>& info) { return std::string(info.param.name); });

} // namespace
