// The simulated platform answers the registry as Windows does, and keeps it
// in a file across runs of the tool; its handles, waits and debugger output
// hold up when the driver's thread or a host's threads use them at once.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "sim_fixture.h"

namespace {

// Checks the simulated registry, then the handles, events and debug lines under several threads.
// The registry tests write through the sim functions and read through the plat calls, or pass the
// content through a file that must load whole or not at all. The threaded tests use atomics and
// joins to fix the order of events, and SlowFile reports through a global probe whether it was
// destroyed during a request.
class SimRegistry : public SimTest {};

// A path that cannot be opened gives an empty list, the same as a key without subkeys.
std::vector<std::string> subKeys(const char *path)
{
    std::vector<std::string> names;
    PlatHkey key;
    if (platRegOpenKeyEx(PLAT_HKEY_LOCAL_MACHINE, path, PLAT_KEY_READ, &key) != PLAT_ERROR_SUCCESS)
        return names;
    char name[100];
    // Indexes rise from 0 until the call reports anything but success, which marks the end of the
    // list.
    for (uint32_t i = 0; platRegEnumKey(key, i, name, sizeof name) == PLAT_ERROR_SUCCESS; i++)
        names.emplace_back(name);
    platRegCloseKey(key);
    return names;
}

TEST_F(SimRegistry, NamesIgnoreCaseAndSubKeysEnumerateAlphabetically)
{
    simRegistrySetDword("SOFTWARE\\Test\\beta", "Value", 2);
    simRegistrySetDword("SOFTWARE\\Test\\Alpha", "Value", 1);
    simRegistrySetDword("SOFTWARE\\Test\\Alpha\\Deeper", "Value", 3);
    // The keys were created in the other order, and Deeper is missing because just the direct
    // children are listed. The names keep the case they were created with.
    EXPECT_EQ(subKeys("software\\TEST"), (std::vector<std::string>{"Alpha", "beta"}));

    PlatHkey key;
    ASSERT_EQ(platRegOpenKeyEx(PLAT_HKEY_LOCAL_MACHINE, "SOFTWARE\\TEST\\BETA", PLAT_KEY_READ, &key), 0);
    // A size of 2 is too small for a DWORD. The failed query raises it to 4, and the next call
    // relies on that.
    uint32_t value = 0, type = 0, size = 2;
    EXPECT_EQ(platRegQueryValueEx(key, "value", &type, &value, &size), PLAT_ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u) << "the size the value needs";
    EXPECT_EQ(platRegQueryValueEx(key, "value", &type, &value, &size), PLAT_ERROR_SUCCESS);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(type, PLAT_REG_DWORD);
    EXPECT_EQ(platRegQueryValueEx(key, "missing", &type, &value, &size), PLAT_ERROR_FILE_NOT_FOUND);
    platRegCloseKey(key);
}

TEST_F(SimRegistry, SavedRegistryLoadsBackByteForByte)
{
    // These bytes would upset a plain text format: the field separator, the escape sign, a line
    // end and a zero.
    const char raw[] = {'a', '|', '%', '\n', 0, '\x7f', 'z'};
    // The path and the name hold special characters too. If the % were saved unescaped, %41 would
    // load back as the letter A.
    simRegistrySetValue("SOFTWARE\\Odd|Key %41", "raw|name", PLAT_REG_BINARY, raw, sizeof raw);
    simRegistrySetString("SOFTWARE\\Plain", "Text", "hello world");
    // A key without values has no value line to imply it, so it must be saved by itself.
    simRegistryCreateKey("SOFTWARE\\Empty");
    std::string file = ::testing::TempDir() + "registry-roundtrip.txt";
    ASSERT_TRUE(simRegistrySave(file.c_str()));

    // Empties the registry, so what is found afterwards can only have come from the file.
    simRegistryClear();
    EXPECT_FALSE(simRegistryKeyExists("SOFTWARE\\Plain"));
    ASSERT_TRUE(simRegistryLoad(file.c_str()));
    std::remove(file.c_str());

    PlatHkey key;
    ASSERT_EQ(platRegOpenKeyEx(PLAT_HKEY_LOCAL_MACHINE, "SOFTWARE\\Odd|Key %41", PLAT_KEY_READ, &key), 0);
    char back[16] = {};
    uint32_t type = 0, size = sizeof back;
    ASSERT_EQ(platRegQueryValueEx(key, "raw|name", &type, back, &size), PLAT_ERROR_SUCCESS);
    EXPECT_EQ(type, PLAT_REG_BINARY);
    // Compared with explicit lengths, because the data holds a zero byte that would end a C string
    // early.
    EXPECT_EQ(std::string(back, size), std::string(raw, sizeof raw));
    platRegCloseKey(key);
    std::string text;
    EXPECT_TRUE(simRegistryGetString("SOFTWARE\\Plain", "Text", &text));
    EXPECT_EQ(text, "hello world");
    EXPECT_TRUE(simRegistryKeyExists("SOFTWARE\\Empty"));
}

// A malformed file is refused as a whole, through the driver's C API, with
// the file, the line and what is wrong.
TEST_F(SimRegistry, MalformedFileIsRefusedWithItsLineAndFault)
{
    const struct {
        const char *text;
        const char *error; // after "<file>, "
    } cases[] = {
        {"key SOFTWARE\\A\nvalue SOFTWARE\\A|v|four|1\n",
         "line 2: the type 'four' is not a number from 0 to 4294967295"},
        {"value SOFTWARE\\A|v|4294967296|1\n", "line 1: the type '4294967296' is not a number from 0 to 4294967295"},
        {"value SOFTWARE\\A|v|-1|1\n", "line 1: the type '-1' is not a number from 0 to 4294967295"},
        {"key SOFTWARE\\A\n\nvalue SOFTWARE\\A|v\n", "line 3: a value takes four fields, <path>|<name>|<type>|<data>"},
        {"value SOFTWARE\\A|v|3|%4\n", "line 1: '%' takes two hex digits"},
        {"key SOFTWARE\\%G1\n", "line 1: '%' takes two hex digits"},
        {"key SOFTWARE\\A\n[SOFTWARE\\B]\n",
         "line 2: neither \"key <path>\" nor \"value <path>|<name>|<type>|<data>\""},
    };
    const std::string file = ::testing::TempDir() + "registry-malformed.txt";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        simRegistryClear();
        // Present before each load, to show that a refused file leaves the old content alone.
        simRegistrySetDword("SOFTWARE\\Kept", "Value", 7);
        // Binary mode keeps the line ends exactly as written in the case.
        std::FILE *out = std::fopen(file.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fputs(c.text, out);
        std::fclose(out);
        EXPECT_EQ(simdrv_registry_load(file.c_str()), 0);
        EXPECT_EQ(std::string(simdrv_registry_error()), file + ", " + c.error);
        // In cases that start with a good key line, this shows that the line was not applied
        // before the bad one was met.
        EXPECT_FALSE(simRegistryKeyExists("SOFTWARE\\A")) << "nothing of a malformed file is applied";
        EXPECT_TRUE(simRegistryKeyExists("SOFTWARE\\Kept"));
    }
    std::remove(file.c_str());
    EXPECT_EQ(simdrv_registry_load(file.c_str()), 0);
    // A file that cannot be read has no line to name, so a colon follows its name in place of the
    // comma.
    EXPECT_EQ(std::string(simdrv_registry_error()), file + ": cannot be read");
}

TEST_F(SimRegistry, RefusedWritesReportAccessDenied)
{
    simRegistryDenyWrites(true);
    PlatHkey key;
    // The create call itself must fail, and the check after it makes sure no key was left behind.
    EXPECT_EQ(platRegCreateKeyEx(PLAT_HKEY_LOCAL_MACHINE, "SOFTWARE\\New", PLAT_KEY_WRITE, &key),
              PLAT_ERROR_ACCESS_DENIED);
    EXPECT_FALSE(simRegistryKeyExists("SOFTWARE\\New"));
}

class SimPlatform : public SimTest {
protected:
    // Removes the installed device namespace, so that later opens no longer reach the slow
    // devices.
    void TearDown() override { simSetDeviceNamespace(nullptr); }
};

using std::chrono::milliseconds;
using Steady = std::chrono::steady_clock;

// What a SlowFile saw. Kept outside the file, which a premature close frees.
struct SlowFileProbe {
    // Set when a request has begun. The closing thread waits for it, so that its close meets a
    // running call.
    std::atomic<bool> inside{false};
    std::atomic<bool> destroyed{false};
    // Taken at the end of the request: true means that the file's destructor had run by then.
    std::atomic<bool> destroyedInside{false};
};
SlowFileProbe probe;

// A device file whose request takes up to 100 ms, unless it is destroyed meanwhile.
class SlowFile : public SimDeviceFile {
public:
    ~SlowFile() override { probe.destroyed = true; }
    bool ioctl(uint32_t, void *, uint32_t, void *, uint32_t, uint32_t *bytesReturned, uint32_t *) override
    {
        probe.inside = true;
        // Gives the other thread up to 100 sleeps of 1 ms to destroy the file, and stops as soon
        // as that happens. Only the global probe is read, as the object itself might be gone.
        for (int i = 0; i < 100 && !probe.destroyed; i++)
            std::this_thread::sleep_for(milliseconds(1));
        probe.destroyedInside = probe.destroyed.load();
        *bytesReturned = 0;
        return true;
    }
    bool read(void *, uint32_t, uint32_t *, uint32_t *) override { return false; }
    bool write(const void *, uint32_t, uint32_t *, uint32_t *) override { return false; }
};

class SlowDevices : public SimDeviceNamespace {
public:
    // The platform takes over the new file and deletes it on close, which the test sees through
    // the destroyed flag.
    SimDeviceFile *open(const char *, uint32_t *) override { return new SlowFile; }
};

TEST_F(SimPlatform, CloseOnAnotherThreadWaitsForTheCallInsideTheFile)
{
    static SlowDevices devices;
    simSetDeviceNamespace(&devices);
    // The probe is global, so flags from an earlier run of the test have to be cleared.
    probe.inside = probe.destroyed = probe.destroyedInside = false;
    PlatHandle h = platCreateFile("\\\\.\\slow");
    ASSERT_NE(h, PLAT_INVALID_HANDLE);
    std::thread closer([h] {
        // Closing before the request is inside the file would test nothing, so this spins until
        // the flag is set.
        while (!probe.inside)
            std::this_thread::yield();
        EXPECT_EQ(platCloseHandle(h), 1);
    });
    uint32_t bytes = 1;
    EXPECT_EQ(platDeviceIoControl(h, 0, nullptr, 0, nullptr, 0, &bytes), 1);
    // After the join the close has returned, so the destroyed flag and the handle count are final.
    closer.join();
    EXPECT_FALSE(probe.destroyedInside) << "the file was freed while its request ran";
    EXPECT_TRUE(probe.destroyed);
    EXPECT_EQ(simOpenDeviceHandles(), 0);
}

TEST_F(SimPlatform, WaitsOnAnEventHonourTheirTimeout)
{
    PlatHandle event = platCreateEvent(nullptr);
    const auto start = Steady::now();
    EXPECT_EQ(platWaitForSingleObject(event, 50), (uint32_t)PLAT_WAIT_TIMEOUT);
    // Asks for 40 ms and not the full 50, to leave room for timer rounding.
    EXPECT_GE(Steady::now() - start, milliseconds(40)) << "a finite wait returned early";

    std::atomic<bool> returned{false};
    uint32_t result = 0;
    std::thread waiter([&] {
        result = platWaitForSingleObject(event, PLAT_INFINITE);
        returned = true;
    });
    // Gives the waiter time to return wrongly. The infinite wait must still be blocked after it.
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_FALSE(returned) << "an infinite wait on an unsignalled event returned";
    simSignalEvent(event);
    // The result is a plain integer, so it may be read only after the join.
    waiter.join();
    EXPECT_EQ(result, (uint32_t)PLAT_WAIT_OBJECT_0);

    EXPECT_EQ(platWaitForSingleObject(event, 0), (uint32_t)PLAT_WAIT_TIMEOUT) << "the wait resets the event";
    simSignalEvent(event);
    // The signal came with no thread waiting, and it is kept until the next wait takes it.
    EXPECT_EQ(platWaitForSingleObject(event, 0), (uint32_t)PLAT_WAIT_OBJECT_0);
    platCloseHandle(event);
}

TEST_F(SimPlatform, DebugLinesReadWhileAnotherThreadWrites)
{
    // Text of this length usually lives on the heap, where reading a line during a write would
    // show up as a wrong string.
    const std::string text = "a line too long to be kept inside its string\n";
    std::atomic<bool> written{false};
    std::thread writer([&] {
        for (int i = 0; i < 5000; i++)
            platOutputDebugString(text.c_str());
        written = true;
    });
    int torn = 0;
    // Copies of the list are compared while the writer is still adding to it, and each line seen
    // must be whole.
    while (!written)
        for (const std::string &line : simDebugLines())
            torn += line != text;
    writer.join();
    EXPECT_EQ(torn, 0);
    // The count proves that no line was lost, provided that the list was empty when the test
    // began.
    EXPECT_EQ(simDebugLines().size(), 5000u);
}

} // namespace
