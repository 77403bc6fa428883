/*
 * Calls the library's entry point directly on the simulated platform and judges each attach or
 * detach by two things: the 1 or 0 it returns and the named objects that exist afterwards. A
 * successful attach leaves ncdShare behind, and the process detach removes it again. Failures and
 * the mutex held by another process are armed in the simulator before the call, because the entry
 * point does its whole work within that one call.
 */
#include "dll/entry_point.h"
#include "services/vcan.h"
#include "sim_fixture.h"

namespace {

class EntryPoint : public SimTest {};

PlatModule const MODULE = reinterpret_cast<PlatModule>(0x10000000);

TEST_F(EntryPoint, AttachKeepsTheModuleAndOpensTheShareEvent)
{
    ASSERT_EQ(vdllEntry(MODULE, VDLL_PROCESS_ATTACH), 1);
    EXPECT_EQ(vcanModuleHandle, MODULE);
    EXPECT_TRUE(simNamedObjectExists("ncdShare"));
    EXPECT_FALSE(simNamedObjectExists("CANdrv_DLL_Entry")) << "the mutex lives only inside the entry point";

    ASSERT_EQ(vdllEntry(MODULE, VDLL_PROCESS_DETACH), 1);
    EXPECT_FALSE(simNamedObjectExists("ncdShare"));
}

TEST_F(EntryPoint, AnotherProcessInsideTheEntryPointDoesNotFailTheLoad)
{
    // The name is already taken when the attach runs, so the entry point meets an existing mutex
    // instead of creating a fresh one.
    simHoldNamedObject("CANdrv_DLL_Entry");
    EXPECT_EQ(vdllEntry(MODULE, VDLL_PROCESS_ATTACH), 1);
    EXPECT_TRUE(simNamedObjectExists("ncdShare"));
    simReleaseNamedObject("CANdrv_DLL_Entry"); // the other process leaves
}

TEST_F(EntryPoint, FailsWhenThePlatformCannotBeRead)
{
    simSetPlatform(SimPlatform::Unreadable);
    EXPECT_EQ(vdllEntry(MODULE, VDLL_PROCESS_ATTACH), 0);
    EXPECT_FALSE(simNamedObjectExists("ncdShare"));
}

TEST_F(EntryPoint, FailsWhenTheWaitForTheMutexFails)
{
    simFailNextMutexWait(PLAT_WAIT_FAILED);
    EXPECT_EQ(vdllEntry(MODULE, VDLL_PROCESS_ATTACH), 0);
    EXPECT_FALSE(simNamedObjectExists("CANdrv_DLL_Entry")) << "the mutex handle is closed";
    EXPECT_FALSE(simNamedObjectExists("ncdShare"));
}

TEST_F(EntryPoint, AnAbandonedMutexCountsAsAcquired)
{
    // An abandoned wait still hands ownership to the waiter, so unlike PLAT_WAIT_FAILED above it
    // must not stop the load.
    simFailNextMutexWait(PLAT_WAIT_ABANDONED);
    EXPECT_EQ(vdllEntry(MODULE, VDLL_PROCESS_ATTACH), 1);
}

TEST_F(EntryPoint, ThreadAttachReportsFailureAndThreadDetachSuccess)
{
    EXPECT_EQ(vdllEntry(MODULE, VDLL_THREAD_ATTACH), 0);
    EXPECT_EQ(vdllEntry(MODULE, VDLL_THREAD_DETACH), 1);
    EXPECT_FALSE(simNamedObjectExists("CANdrv_DLL_Entry"));
}

} // namespace
