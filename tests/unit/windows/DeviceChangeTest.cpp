// The main window's device-change handling, in-process under Wine: WM_DEVICECHANGE sent to a
// window that hands it on as the main window does, and what the device monitor did with it.
// There is no disk here, so every search the monitor starts ends in "disconnected" (text 6).
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "Ardeno_USB_APP_API.h"
#include "DeviceChange.h"
#include "Device/DeviceMonitor.h"
#include "Policy/Policy.h"
#include "ScriptedPort.h"
#include "Ui/TextId.h"
#include "VirtualTime.h"

namespace {

// Finds the CDeviceChange stored in the window's user data; before SetUp stores it (the messages
// CreateWindowExW sends), or when OnMessage does not take the message, the message goes to
// DefWindowProcW, and otherwise OnMessage's answer is returned.
LRESULT CALLBACK TestWindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* change = reinterpret_cast<tessaran::CDeviceChange*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  LRESULT answer = 0;
  if (change != nullptr && change->OnMessage(message, w, l, answer)) return answer;
  return DefWindowProcW(window, message, w, l);
}

class DeviceChangeTest : public ::testing::Test {
 protected:
  // The library is set up once for the whole suite and shut down after its last test, not per
  // test.
  static void SetUpTestSuite() { InitArdenoUsbAppW_ArdenoAPI(nullptr, 1, 1); }
  static void TearDownTestSuite() { UnInitArdenoUsbApp_ArdenoAPI(); }

  void SetUp() override {
    WNDCLASSW cls{};
    cls.lpfnWndProc = TestWindowProc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"DeviceChangeTestWindow";
    RegisterClassW(&cls);  // a second registration fails harmlessly
    window = CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, nullptr, nullptr, cls.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    session = std::make_unique<appcore::AppSession>(port, appcore::WindowsProgramPolicy());
    session->SetLetter('D');
    monitor = std::make_unique<appcore::DeviceMonitor>(*session, [this](const appcore::DeviceChangeOutcome& o) {
      if (o.disconnected) ++disconnectedOutcomes;
    });
    // The pointer is stored only after Start, so messages reaching TestWindowProc earlier go to
    // DefWindowProcW.
    change.Start(window, monitor.get(), /*forwardEvents=*/false);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&change));
  }
  void TearDown() override {
    // The change was handed a raw pointer to the monitor, so it is stopped before the monitor is
    // destroyed.
    change.Stop();
    monitor.reset();
    if (window != nullptr) DestroyWindow(window);
  }

  // Sends the notification and waits for the worker it may have started.
  LRESULT Send(unsigned code) {
    // SendMessageW returns only after TestWindowProc has run, so any worker the notification
    // started already exists when WaitWorker joins it.
    const LRESULT answer = SendMessageW(window, WM_DEVICECHANGE, code, 0);
    monitor->WaitWorker();
    return answer;
  }

  testsupport::VirtualTime time;
  testsupport::ScriptedPort port;
  std::unique_ptr<appcore::AppSession> session;
  std::unique_ptr<appcore::DeviceMonitor> monitor;
  tessaran::CDeviceChange change;
  HWND window = nullptr;
  int disconnectedOutcomes = 0;
};

TEST_F(DeviceChangeTest, NotificationsStartTheWorkerByCodeCheckDevStatusAndTheResetFlag) {
  struct Case {
    unsigned code;
    bool checkDevStatus;
    bool resetInProgress;
    bool starts;
  };
  // Only three rows start a search: 0x8004 without CheckDevStatus, and 0x8000 or 0x8007 with it;
  // 0x8004 with CheckDevStatus does not, and the reset flag stops even 0x8000 with CheckDevStatus.
  const Case cases[] = {
      {0x8004, false, false, true},  {0x8000, false, false, false}, {0x8007, false, false, false},
      {0x0007, false, false, false}, {0x8003, false, false, false}, {0x8000, true, false, true},
      {0x8007, true, false, true},   {0x8004, true, false, false},  {0x8004, false, true, false},
      {0x8000, true, true, false},
  };
  for (const Case& c : cases) {
    std::ostringstream what;
    what << std::hex << c.code << " CheckDevStatus " << c.checkDevStatus << " reset " << c.resetInProgress;
    // Each case gets a fresh window, session and monitor, and the port's texts and the counter are
    // cleared between them, so one case's outcome cannot show up in the next.
    TearDown();
    port.Clear();
    disconnectedOutcomes = 0;
    SetUp();
    session->checkDevStatus = c.checkDevStatus;
    session->resetInProgress = c.resetInProgress;
    // The answer is TRUE whether or not a search started.
    EXPECT_EQ(Send(c.code), TRUE) << what.str() << ": always handled";
    EXPECT_EQ(monitor->LastOutcome().has_value(), c.starts) << what.str();
    if (c.starts) {
      EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextDeviceDisconnected}) << what.str();
      EXPECT_EQ(session->Letter(), 0) << what.str();
      EXPECT_EQ(disconnectedOutcomes, 1) << what.str();
      // The reset step reaches 3 exactly in the rows where CheckDevStatus was set.
      EXPECT_EQ(session->resetStep.Get() == 3, c.checkDevStatus) << what.str() << ": the reset told";
    } else {
      EXPECT_TRUE(port.Texts().empty()) << what.str();
      EXPECT_EQ(session->Letter(), 'D') << what.str();
    }
  }
}

TEST_F(DeviceChangeTest, ANotificationWhileTheWorkerRunsIsDropped) {
  {
    auto busy = session->Exchange();  // keeps the worker's search waiting
    // The first notification starts the worker, and its search blocks on the held exchange, so the
    // flag is still set when the second notification arrives and is turned away, still answered
    // TRUE.
    EXPECT_EQ(SendMessageW(window, WM_DEVICECHANGE, 0x8004, 0), TRUE);
    EXPECT_TRUE(session->changeWorkerRunning.load());
    EXPECT_EQ(SendMessageW(window, WM_DEVICECHANGE, 0x8004, 0), TRUE);
  }
  // Leaving the block released the exchange, so the one worker can finish; a single disconnected
  // text shows that the second notification started nothing.
  monitor->WaitWorker();
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextDeviceDisconnected}) << "one worker";
  EXPECT_EQ(disconnectedOutcomes, 1);
}

TEST_F(DeviceChangeTest, DeviceHandlingOffIgnoresEverything) {
  session->deviceChangeEnabled = false;
  // With handling off, every code is still answered TRUE, but none of them produces an outcome.
  for (unsigned code : {0x8000u, 0x8004u, 0x8007u}) EXPECT_EQ(Send(code), TRUE);
  EXPECT_FALSE(monitor->LastOutcome().has_value());
}

TEST_F(DeviceChangeTest, PostedPlatformEventsArriveThroughTheSameMessage) {
  plat::DeviceEvent removal;
  removal.kind = plat::DeviceEvent::kRemoval;
  // Post only queues the event for the window; the monitor sees it once the message loop below
  // dispatches it to TestWindowProc.
  change.Post(removal);
  EXPECT_FALSE(monitor->LastOutcome().has_value()) << "nothing before the window handles it";
  MSG message;
  while (PeekMessageW(&message, window, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  monitor->WaitWorker();
  ASSERT_TRUE(monitor->LastOutcome().has_value());
  EXPECT_TRUE(monitor->LastOutcome()->disconnected);

  // An arrival while the disk is not expected back goes the same way and is filtered out.
  port.Clear();
  plat::DeviceEvent arrival;
  arrival.kind = plat::DeviceEvent::kArrival;
  // The removal's search ended disconnected and cleared the letter, so 'D' is set again to see
  // whether the arrival touches it.
  session->SetLetter('D');
  change.Post(arrival);
  while (PeekMessageW(&message, window, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  monitor->WaitWorker();
  // No text and an unchanged letter show that no search ran for the arrival.
  EXPECT_TRUE(port.Texts().empty());
  EXPECT_EQ(session->Letter(), 'D');
}

}  // namespace
