// One open USB device on a bus in memory: APDUs framed from its byte stream, metadata preambles
// in both directions, the PHDC class requests, its receive queue and its unplugging.
#include <gtest/gtest.h>

#include "src/transport/apdu_fifo.h"
#include "transport/usb_fixture.h"

namespace {

// The 20 bytes expected in front of each APDU the manager sends: a 16-byte signature and four
// bytes of settings, with no opaque data after them.
const std::string MANAGER_PREAMBLE = "50 68 64 63 51 6F 53 53 69 67 6E 61 74 75 72 65 01 01 08 00";

// Puts one simulated device on the bus and opens it through the fixture. Tests play the device's
// side through fake_ and the manager's side through device_; in this fixture 0x81 is the bulk IN
// endpoint, 0x82 the interrupt IN endpoint and 0x01 the OUT endpoint.
class UsbDeviceTest : public UsbFixture {
 protected:
  // A scale on the bus, opened; `capability` is bmCapability of its class function descriptor.
  void plugScale(uint8_t capability = 0x01) {
    fake_ = bus_.plug(5, usbDeviceDescriptor(), phdcScaleConfig(capability));
    device_ = deviceAt(5);
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_NE(device_, nullptr);
  }
  void send(std::vector<uint8_t> bytes) { bus_.deviceSends(fake_, 0x81, std::move(bytes)); }
  std::optional<std::string> read() { return readApdu(device_, fake_); }

  // The metadata feature switched on as a command does it: the request goes out after the
  // device's next APDU has been read.
  void enableMetadata() {
    // Only raises a flag. The control request is made in the course of the read below, so an APDU
    // has to arrive before mdmpActive can change.
    device_->enableRequested.store(1);
    send(fromHex("E7 00 00 02 00 01"));
    ASSERT_EQ(read(), "E7 00 00 02 00 01");
    ASSERT_EQ(device_->mdmpActive.load(), 1);
  }

  FakeUsbDevice* fake_ = nullptr;
  std::shared_ptr<UsbDevice> device_;
};

TEST_F(UsbDeviceTest, ApdusAreFramedFromTheByteStreamWhateverTheTransfers) {
  plugScale();
  // 0x1384 is 4996, so the APDU is 5000 bytes long and fills two transfers of 2048 with 904 bytes
  // left for a third.
  std::vector<uint8_t> large = fromHex("E7 00 13 84");  // a body of 4996 bytes
  for (int i = 0; i < 4996; ++i) large.push_back(static_cast<uint8_t>(i * 7));
  // The cases run on one open device, one after the other. A byte left over or lost in one case
  // would shift the framing of the next. The split case cuts the stream at 3 and 2051, so its
  // first transfer ends one byte before the header is complete.
  const struct {
    const char* name;
    std::vector<std::vector<uint8_t>> transfers;
    std::vector<std::string> apdus;
  } cases[] = {
      {"one device transfer larger than the host's 2048-byte transfers", {large}, {toHex(large)}},
      {"split by the device, the header across two transfers",
       {{large.begin(), large.begin() + 3},
        {large.begin() + 3, large.begin() + 2051},
        {large.begin() + 2051, large.end()}},
       {toHex(large)}},
      {"two APDUs in one transfer", {fromHex("E2 00 00 02 11 22  E4 00 00 02 00 00")},
       {"E2 00 00 02 11 22", "E4 00 00 02 00 00"}},
      {"an empty body", {fromHex("E5 00 00 00")}, {"E5 00 00 00"}},
      {"a body that reads like a preamble", {fromHex("E7 00 00 04 50 68 64 63  E6 00 00 02 00 00")},
       {"E7 00 00 04 50 68 64 63", "E6 00 00 02 00 00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Everything is sent before the first read, so what comes back depends on the length fields
    // alone and not on when a transfer happened to arrive.
    for (const auto& transfer : c.transfers) send(transfer);
    for (const auto& apdu : c.apdus) EXPECT_EQ(read(), apdu);
  }
}

TEST_F(UsbDeviceTest, PreamblesAreRemovedFromWhatArrivesWhileTheFeatureIsOn) {
  plugScale();
  enableMetadata();
  const std::vector<FakeUsbBus::Control> controls = bus_.controls(fake_);
  ASSERT_EQ(controls.size(), 1u);
  // 0x21 marks a class request to an interface, from host to device. Switching the feature off
  // later uses request 1 with value 0x0001 in place of request 3 with 0x0101.
  EXPECT_EQ(controls[0].requestType, 0x21);
  EXPECT_EQ(controls[0].request, 3);
  EXPECT_EQ(controls[0].value, 0x0101);
  EXPECT_EQ(controls[0].index, 0) << "the PHDC interface";

  const std::vector<uint8_t> a = fromHex("E7 00 00 02 00 0A");
  const std::vector<uint8_t> b = fromHex("E7 00 00 02 00 0B");
  const std::vector<uint8_t> fourBytes = fromHex("E7 00 00 04 50 68 64 63");
  // The first number given to preamble() says how many APDUs it announces, and the reader must
  // count them down: after preamble(2) both a and b are accepted without a warning. Input that
  // breaks the rules is reported, yet the APDU that follows is still delivered. The damaged
  // signature differs in its 16th byte, 45 for 65, and all 21 bytes up to the next whole preamble
  // are dropped.
  const struct {
    const char* name;
    std::vector<std::vector<uint8_t>> transfers;
    std::vector<std::string> apdus;
    const char* warning;  // on standard error, or empty
  } cases[] = {
      {"a preamble with three opaque bytes", {preamble(1, 0x08, "AA BB CC"), a}, {toHex(a)}, ""},
      {"preamble and APDU in one transfer", {concat({preamble(1), b})}, {toHex(b)}, ""},
      {"one preamble for two APDUs", {preamble(2), a, b}, {toHex(a), toHex(b)}, ""},
      {"an APDU whose 4-byte body starts with the signature", {preamble(1), fourBytes, preamble(1), a},
       {toHex(fourBytes), toHex(a)}, ""},
      {"an APDU no preamble announces", {b}, {toHex(b)}, "APDU without a metadata preamble, taken as it is"},
      {"a preamble for no APDU", {preamble(0), a}, {toHex(a)}, "invalid metadata preamble (bNumTransfers 0"},
      {"a preamble with a reserved bit set", {preamble(1, 0x88), b}, {toHex(b)}, "bmLatencyReliability 0x88"},
      {"a damaged signature, then a whole preamble",
       {fromHex("50 68 64 63 51 6F 53 53 69 67 6E 61 74 75 72 45 01 01 08 00 99"), preamble(1), a},
       {toHex(a)}, "21 bytes dropped to resynchronise"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    for (const auto& transfer : c.transfers) send(transfer);
    for (const auto& apdu : c.apdus) EXPECT_EQ(read(), apdu);
    const std::string errors = testing::internal::GetCapturedStderr();
    if (*c.warning == '\0') {
      // Looks for the transport's own prefix instead of demanding empty output, so unrelated text
      // on standard error does not fail the case.
      EXPECT_EQ(errors.find("USB device"), std::string::npos) << errors;
    } else {
      EXPECT_NE(errors.find(c.warning), std::string::npos) << errors;
    }
  }
}

TEST_F(UsbDeviceTest, APreambleWhileTheFeatureIsOffIsDroppedWithoutTurningItOn) {
  plugScale();
  testing::internal::CaptureStderr();
  send(preamble(1, 0x08, "01 02"));
  send(fromHex("E7 00 00 02 00 0C"));
  EXPECT_EQ(read(), "E7 00 00 02 00 0C");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("metadata preamble while the feature is off, dropped"),
            std::string::npos);
  // Receiving a preamble must not count as agreement to use the feature: neither flag is set and
  // no control request has gone to the device.
  EXPECT_EQ(device_->mdmpActive.load(), 0);
  EXPECT_EQ(device_->enableRequested.load(), 0);
  EXPECT_TRUE(bus_.controls(fake_).empty());
}

TEST_F(UsbDeviceTest, SentApdusCarryTheManagersPreambleWhileTheFeatureIsOn) {
  plugScale();
  const std::vector<uint8_t> apdu = fromHex("E3 00 00 02 12 34");
  // Before the feature is on, the APDU is the first and only thing written.
  ASSERT_EQ(UsbWrite(device_.get(), apdu.data(), 6), 6);
  EXPECT_EQ(bus_.nextOut(fake_, 0x01), apdu);

  enableMetadata();
  // Run twice to show that the preamble is repeated for each APDU. It travels as a transfer of its
  // own, so two OUT transfers are expected for one write, while the return value counts the 6 APDU
  // bytes only.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(UsbWrite(device_.get(), apdu.data(), 6), 6) << "the APDU's bytes, not the preamble's";
    EXPECT_EQ(toHex(bus_.nextOut(fake_, 0x01).value_or(std::vector<uint8_t>{})), MANAGER_PREAMBLE);
    EXPECT_EQ(bus_.nextOut(fake_, 0x01), apdu);
  }

  // Like enabling, this takes effect with the next APDU read. That APDU still arrives with a
  // preamble, because the feature is on until the read has finished.
  device_->disableRequested.store(1);
  send(concat({preamble(1), fromHex("E7 00 00 02 00 0D")}));
  EXPECT_EQ(read(), "E7 00 00 02 00 0D");
  const std::vector<FakeUsbBus::Control> controls = bus_.controls(fake_);
  ASSERT_EQ(controls.size(), 2u);
  EXPECT_EQ(controls[1].requestType, 0x21);
  EXPECT_EQ(controls[1].request, 1);
  EXPECT_EQ(controls[1].value, 0x0001);
  EXPECT_EQ(device_->mdmpActive.load(), 0);
  ASSERT_EQ(UsbWrite(device_.get(), apdu.data(), 6), 6);
  EXPECT_EQ(bus_.nextOut(fake_, 0x01), apdu) << "no preamble once the feature is off";
}

TEST_F(UsbDeviceTest, TheFeatureIsOnlyOnWhenTheDeviceCanAndDidAcceptIt) {
  // Two ways to end up without the feature: a device whose capability byte is 0x00 is not asked at
  // all, hence no control request, while one that stalls the request has been asked once. Either
  // way sending must go on without preambles.
  const struct {
    const char* name;
    uint8_t capability;
    bool rejects;
    size_t requestsSent;
    const char* result;
  } cases[] = {
      {"no preamble support", 0x00, false, 0, "result = 1\n"},
      {"the request is stalled", 0x01, true, 1, "result = -9\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plugScale(c.capability);
    bus_.rejectControls(fake_, c.rejects);
    // Capturing starts before the flag is set, because the result text is printed while the APDU
    // is being read.
    testing::internal::CaptureStdout();
    device_->enableRequested.store(1);
    send(fromHex("E7 00 00 02 00 01"));
    EXPECT_EQ(read(), "E7 00 00 02 00 01");
    EXPECT_NE(testing::internal::GetCapturedStdout().find(std::string("\n sending PHDC feature request \n") + c.result),
              std::string::npos);
    EXPECT_EQ(device_->mdmpActive.load(), 0);
    EXPECT_EQ(bus_.controls(fake_).size(), c.requestsSent);
    const std::vector<uint8_t> apdu = fromHex("E3 00 00 00");
    ASSERT_EQ(UsbWrite(device_.get(), apdu.data(), 4), 4);
    EXPECT_EQ(bus_.nextOut(fake_, 0x01), apdu) << "sent without a preamble";
    // The next round plugs a new device in at the same address, so this one has to leave the bus
    // and its connection has to be closed first.
    bus_.unplug(fake_);
    ASSERT_EQ(CloseConnectionUSB(device_.get(), &config_), 0);
  }
}

TEST_F(UsbDeviceTest, DataStatusIsAskedOfThePhdcInterfaceAtOnce) {
  fake_ = bus_.plug(9, usbDeviceDescriptor(0xEF), COMPOSITE_CONFIG);
  device_ = deviceAt(9);
  ASSERT_NE(device_, nullptr);
  // Unlike the feature flags, this request goes out immediately, with no APDU read needed to
  // trigger it.
  EXPECT_EQ(SendPhdcRequest(device_.get(), PHDC_GET_DATA_STATUS), 0);
  const std::vector<FakeUsbBus::Control> controls = bus_.controls(fake_);
  ASSERT_EQ(controls.size(), 1u);
  EXPECT_EQ(controls[0].requestType, 0xA1);
  EXPECT_EQ(controls[0].request, 0);
  EXPECT_EQ(controls[0].value, 0);
  EXPECT_EQ(controls[0].index, 1) << "wIndex names the PHDC interface of the composite device";
  EXPECT_EQ(controls[0].length, 2);

  // device_ still holds a reference, so the object outlives the close and the calls below reach a
  // valid but closed device. They must fail without touching the bus, which the unchanged count of
  // controls confirms.
  ASSERT_EQ(CloseConnectionUSB(device_.get(), &config_), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(SendPhdcRequest(device_.get(), PHDC_GET_DATA_STATUS), -1) << "a closed device";
  EXPECT_NE(testing::internal::GetCapturedStderr().find("is closed"), std::string::npos);
  EXPECT_EQ(bus_.controls(fake_).size(), 1u);
  const uint8_t apdu[4] = {0xE3, 0, 0, 0};
  EXPECT_EQ(UsbWrite(device_.get(), apdu, 4), -1);
}

TEST_F(UsbDeviceTest, BothInEndpointsFeedOneStreamAndStallsDoNotEndIt) {
  plugScale();
  bus_.deviceSends(fake_, 0x82, fromHex("E7 00 00 02 00 0E"));
  EXPECT_EQ(read(), "E7 00 00 02 00 0E") << "from the interrupt endpoint";
  bus_.stall(fake_, 0x81);
  // Waits for the bulk endpoint's halt to be cleared before more data is sent, which shows that
  // the reader recovered by itself.
  ASSERT_TRUE(waitFor([&] { return !bus_.clearedHalts(fake_).empty(); }));
  EXPECT_EQ(bus_.clearedHalts(fake_), std::vector<uint8_t>{0x81});
  send(fromHex("E7 00 00 02 00 0F"));
  EXPECT_EQ(read(), "E7 00 00 02 00 0F");

  // A stalled interrupt endpoint ends its reader only; the bulk stream stays.
  bus_.stall(fake_, 0x82);
  ASSERT_TRUE(waitFor([&] { return bus_.stallsReported(fake_, 0x82) == 1; }));
  send(fromHex("E7 00 00 02 00 11"));
  EXPECT_EQ(read(), "E7 00 00 02 00 11");
  // The list still has its single entry from the bulk endpoint: no attempt was made to clear the
  // halt on 0x82.
  EXPECT_EQ(bus_.clearedHalts(fake_), std::vector<uint8_t>{0x81});
}

TEST_F(UsbDeviceTest, AnOverflowingQueueIsEmptiedAndReadingGoesOnWithWhatComesNext) {
  plugScale();
  testing::internal::CaptureStdout();
  // Nobody reads: 32 full transfers are one byte more than the queue holds.
  for (int i = 0; i < 32; ++i) send(std::vector<uint8_t>(2048, 0xEE));
  // The next APDU may only be sent once the filler has gone out completely. Otherwise the overflow
  // could still be ahead and clear the APDU away together with the filler.
  ASSERT_TRUE(waitFor([&] { return bus_.sentAllOf(fake_, 0x81); }));
  send(fromHex("E7 00 00 02 00 10"));
  EXPECT_EQ(read(), "E7 00 00 02 00 10");
  EXPECT_NE(testing::internal::GetCapturedStdout().find("\nError: APDU FIFO overflow, clearing buffer!!\n"),
            std::string::npos);
}

TEST(ApduFifoTest, KeepsOrderAcrossTheEndOfItsBufferAndRefusesOverflow) {
  ApduFifo fifo;
  std::vector<uint8_t> in(40000);
  // A period of 251 does not line up with powers of two, so data copied from a wrong buffer
  // position is likely to differ.
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i % 251);
  std::vector<uint8_t> out(40000);
  ASSERT_TRUE(fifo.put(in.data(), 40000));
  // Leaves the last 1000 bytes, which sit near the end of the buffer. The 30000 bytes added next
  // would reach position 70000, past the capacity of 65535, though only 31000 are held in total.
  fifo.take(out.data(), 39000);
  // 40000 + 30000 passes the end: what is held moves to the front first.
  ASSERT_TRUE(fifo.put(in.data(), 30000));
  EXPECT_EQ(fifo.count(), 31000);
  fifo.take(out.data(), 31000);
  // The first 1000 bytes out are the remainder of the first put and the rest is the second put, so
  // moving the data kept both content and order.
  EXPECT_TRUE(std::equal(in.begin() + 39000, in.end(), out.begin()));
  EXPECT_TRUE(std::equal(in.begin(), in.begin() + 30000, out.begin() + 1000));
  EXPECT_EQ(fifo.count(), 0);

  testing::internal::CaptureStdout();
  ASSERT_TRUE(fifo.put(in.data(), 40000));
  // 40000 + 25535 = 65535, which still fits. One more byte is refused, and the refusal also
  // discards everything held, so the count drops to 0.
  ASSERT_TRUE(fifo.put(in.data(), 25535)) << "exactly full";
  EXPECT_FALSE(fifo.put(in.data(), 1));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nError: APDU FIFO overflow, clearing buffer!!\n");
  EXPECT_EQ(fifo.count(), 0);
  // The queue has to work normally after an overflow, starting from empty.
  ASSERT_TRUE(fifo.put(in.data() + 5, 3));
  fifo.take(out.data(), 3);
  EXPECT_TRUE(std::equal(in.begin() + 5, in.begin() + 8, out.begin()));
}

// ---- through the transport API, as the manager uses it -----------------------------------------

struct AgentThreads {
  // Guards the three members below, which are shared by the test, the connection callback and the
  // agent threads.
  std::mutex mutex;
  std::vector<std::thread> threads;
  std::vector<std::string> apdus;
  int ended = 0;
};

AgentThreads& agentThreads() {
  // Allocated once and deliberately left undestroyed. If a test stopped early, destroying a
  // std::thread that was not joined would terminate the program at exit.
  static AgentThreads& threads = *new AgentThreads();
  return threads;
}

size_t apdusRead() {
  std::lock_guard<std::mutex> lock(agentThreads().mutex);
  return agentThreads().apdus.size();
}

int threadsEnded() {
  std::lock_guard<std::mutex> lock(agentThreads().mutex);
  return agentThreads().ended;
}

// An agent connection thread in small: reads APDUs until a read fails, then closes.
int onUsbAgent(ConnectionHandle connection) {
  // Held while the thread is added to the list. The new thread may start at once, but it needs the
  // mutex only after its first read, and this function returns without waiting for it.
  std::lock_guard<std::mutex> threadsLock(agentThreads().mutex);
  agentThreads().threads.emplace_back([connection] {
    auto buffer = std::make_unique<MessageBuffer>();
    buffer->connection = connection;
    for (;;) {
      // The read can block for a long time, so it runs without the mutex; otherwise apdusRead()
      // would hang and the test could not go on to unplug the device.
      const int length = ReadAPDU(buffer.get());
      if (length < 0) break;
      std::lock_guard<std::mutex> readLock(agentThreads().mutex);
      agentThreads().apdus.push_back(toHex(buffer->data, static_cast<size_t>(length)));
    }
    // Closed before the end is counted, so that a test which has seen the new count can expect no
    // open handles and an openCount of 0.
    CloseConnection(connection);
    std::lock_guard<std::mutex> endLock(agentThreads().mutex);
    ++agentThreads().ended;
  });
  return 0;
}

TEST(UsbUnplug, EndsTheAgentsReadAndFreesTheAddressForTheNextPlugIn) {
  FakeUsbBus bus;
  UsbConfig config;
  config.shim = &bus;
  config.timings = FAST_USB;
  TransportConfig transport;
  transport.usbConfig = &config;
  transport.onUsbConnection = onUsbAgent;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_EQ(Initialize(TRANSPORT_USB, &transport), 0);
  ASSERT_EQ(Listen(TRANSPORT_USB), 0);

  // A whole APDU, then one whose body is cut short by the unplugging.
  FakeUsbDevice* first = bus.plug(4, usbDeviceDescriptor(), phdcScaleConfig());
  bus.deviceSends(first, 0x81, fromHex("E2 00 00 02 00 01  E7 00 00 06 00 02"));
  // The first APDU must have been read before the device goes, so that the unplugging hits the
  // second one, of which 6 of 10 bytes have arrived.
  ASSERT_TRUE(waitFor([&] { return apdusRead() == 1; }));
  bus.unplug(first);
  ASSERT_TRUE(waitFor([&] { return threadsEnded() == 1; }));
  EXPECT_EQ(bus.openHandles(first), 0);
  {
    // The count is shared with the transport's own threads, so it is read under the
    // configuration's mutex.
    std::lock_guard<std::mutex> lock(config.mutex);
    EXPECT_EQ(config.openCount, 0u);
  }

  FakeUsbDevice* second = bus.plug(4, usbDeviceDescriptor(), phdcScaleConfig());  // the same address
  bus.deviceSends(second, 0x81, fromHex("E4 00 00 02 00 00"));
  ASSERT_TRUE(waitFor([&] { return apdusRead() == 2; }));
  bus.unplug(second);
  ASSERT_TRUE(waitFor([&] { return threadsEnded() == 2; }));
  // Discovery is stopped first, because the loop below walks the thread list without the mutex and
  // a new connection would add to it.
  UsbStopDiscovery(&config);
  for (std::thread& thread : agentThreads().threads) thread.join();

  // Collected after all the agent threads have been joined, so their closing messages are
  // included.
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(agentThreads().apdus, (std::vector<std::string>{"E2 00 00 02 00 01", "E4 00 00 02 00 00"}));
  size_t opens = 0;
  // Counts the message in the output. Two hits, both for device 1, show that the second plug-in
  // was opened as a new connection and was given the number freed by the first.
  for (size_t at = out.find("\nPHDC device 1 successfully opened!\n"); at != std::string::npos;
       at = out.find("\nPHDC device 1 successfully opened!\n", at + 1)) {
    ++opens;
  }
  EXPECT_EQ(opens, 2u) << "opened anew";
  EXPECT_NE(out.find("\nDisconnecting from device 1!\n"), std::string::npos);
  EXPECT_NE(out.find("USB connection closed for device\n"), std::string::npos);
  // The cut-off APDU announced 6 body bytes after its 4-byte header, so 10 were expected, but only
  // the header and 2 body bytes came.
  EXPECT_NE(errors.find("\nExpected: 10 \nReceived: 6\n"), std::string::npos) << errors;
}

}  // namespace
