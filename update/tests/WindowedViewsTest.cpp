/*
 * Tests two things. ChooseViewKind picks windowed views as soon as any of the display, Wayland or
 * platform-plugin values is non-empty, and the console when all are null or empty.
 * WindowedViews::Load returns null when the library is missing, when it lacks the factory symbol,
 * or when the factory returns null. After those failures the loader holds no library.
 */
#include "update/WindowedViews.h"

#include "platform/fake/FakeLibraryLoader.h"

#include <gtest/gtest.h>

namespace {

TEST(ViewChoice, WindowsOnlyWhenTheEnvironmentNamesADisplay) {
    const struct {
        const char* display;
        const char* wayland;
        const char* qpa;
        ViewKind kind;
    } cases[] = {
        {nullptr, nullptr, nullptr, ViewKind::Console},      {"", "", "", ViewKind::Console},
        {":0", nullptr, nullptr, ViewKind::Windowed},        {nullptr, "wayland-0", nullptr, ViewKind::Windowed},
        {nullptr, nullptr, "offscreen", ViewKind::Windowed}, {"", nullptr, "xcb", ViewKind::Windowed},
    };
    // A null value is printed as "null" so that a failing case can be told apart from one holding
    // an empty string.
    for (const auto& c : cases) {
        EXPECT_EQ(ChooseViewKind(c.display, c.wayland, c.qpa), c.kind)
            << (c.display ? c.display : "null") << " " << (c.wayland ? c.wayland : "null") << " "
            << (c.qpa ? c.qpa : "null");
    }
}

// An entry with the factory's signature that returns no factory, as when no display can be opened.
kfw::IViewFactory* NoDisplay(int, char**) { return nullptr; }

TEST(WindowedViewsLoad, FailsQuietlyAndUnloadsWhatItLoaded) {
    kfw::FakeLibraryLoader loader;
    const std::string path = "C:\\app\\libkfw-qt-views.so";
    char name[] = "app";
    char* argv[] = {name, nullptr};

    // Missing library.
    EXPECT_EQ(WindowedViews::Load(loader, path, 1, argv), nullptr);

    // A library without the entry.
    loader.AddLibrary(path, {});
    EXPECT_EQ(WindowedViews::Load(loader, path, 1, argv), nullptr);

    // The entry finds no display.
    loader.AddSymbol(path, kfw::kCreateViewFactorySymbol, reinterpret_cast<void*>(&NoDisplay));
    EXPECT_EQ(WindowedViews::Load(loader, path, 1, argv), nullptr);
    // None of the three failed attempts leaves a library loaded.
    EXPECT_EQ(loader.LoadedCount(), 0);
}

} // namespace
