// The simulated platform answers the registry as Windows does, and keeps it
// in a file across runs of the tool.
#include <cstdio>
#include <string>

#include "sim_fixture.h"

namespace {

class SimRegistry : public SimTest {};

std::vector<std::string> subKeys(const char *path)
{
    std::vector<std::string> names;
    PlatHkey key;
    if (platRegOpenKeyEx(PLAT_HKEY_LOCAL_MACHINE, path, PLAT_KEY_READ, &key) != PLAT_ERROR_SUCCESS)
        return names;
    char name[100];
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
    EXPECT_EQ(subKeys("software\\TEST"), (std::vector<std::string>{"Alpha", "beta"}));

    PlatHkey key;
    ASSERT_EQ(platRegOpenKeyEx(PLAT_HKEY_LOCAL_MACHINE, "SOFTWARE\\TEST\\BETA", PLAT_KEY_READ, &key), 0);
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
    const char raw[] = {'a', '|', '%', '\n', 0, '\x7f', 'z'};
    simRegistrySetValue("SOFTWARE\\Odd|Key %41", "raw|name", PLAT_REG_BINARY, raw, sizeof raw);
    simRegistrySetString("SOFTWARE\\Plain", "Text", "hello world");
    simRegistryCreateKey("SOFTWARE\\Empty");
    std::string file = ::testing::TempDir() + "registry-roundtrip.txt";
    ASSERT_TRUE(simRegistrySave(file.c_str()));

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
    EXPECT_EQ(std::string(back, size), std::string(raw, sizeof raw));
    platRegCloseKey(key);
    std::string text;
    EXPECT_TRUE(simRegistryGetString("SOFTWARE\\Plain", "Text", &text));
    EXPECT_EQ(text, "hello world");
    EXPECT_TRUE(simRegistryKeyExists("SOFTWARE\\Empty"));
}

TEST_F(SimRegistry, RefusedWritesReportAccessDenied)
{
    simRegistryDenyWrites(true);
    PlatHkey key;
    EXPECT_EQ(platRegCreateKeyEx(PLAT_HKEY_LOCAL_MACHINE, "SOFTWARE\\New", PLAT_KEY_WRITE, &key),
              PLAT_ERROR_ACCESS_DENIED);
    EXPECT_FALSE(simRegistryKeyExists("SOFTWARE\\New"));
}

} // namespace
