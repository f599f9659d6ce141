/*
 * Pokes bytes straight into a bus's memory arrays and checks the JSON lines that
 * korvane::MemoryTrace writes for them. A trace reports differences from the bytes seen at the one
 * before, so the order of pokes and trace() calls decides what is written.
 */
#include "app/memory_trace.h"

#include <gtest/gtest.h>

#include <memory>

#include "app_test_util.h"
#include "gba/bus.h"

namespace {

TEST(MemoryTrace, WritesChangedBytesInRangeAfterTheFirstTrace) {
  app_test::TempDir dir;
  const std::string path = dir / "trace.jsonl";
  auto bus = std::make_unique<gba::GbaBus>();
  korvane::MemoryTrace trace;
  ASSERT_TRUE(trace.open(path, 0x02000000u, 0x0300FFFFu, *bus));

  bus->ewram[4] = 0x11;  // changed before the first trace: only refreshes the baseline
  trace.trace();
  EXPECT_EQ(app_test::read_text(path), "");

  bus->ewram[4] = 0x12;
  bus->iwram[0x7FFF] = 0xAB;
  bus->vram[0] = 0x01;  // outside the reporting range: followed silently
  trace.trace();
  // Here f counts traces from 0: the baseline call was 0, so this second one is 1.
  EXPECT_EQ(app_test::read_text(path),
            "{\"f\":1,\"adr\":\"0x02000004\",\"old\":\"0x11\",\"val\":\"0x12\"}\n"
            "{\"f\":1,\"adr\":\"0x03007fff\",\"old\":\"0x00\",\"val\":\"0xab\"}\n");

  trace.trace();  // nothing changed
  bus->palette[2] = 5;
  bus->oam[1023] = 9;
  bus->io.regs[0] = 0x80;
  trace.trace();
  EXPECT_EQ(trace.traces(), 4u);
  const std::string text = app_test::read_text(path);
  EXPECT_EQ(text.find("0x05000002"), std::string::npos);
  EXPECT_EQ(text.find("0x04000000"), std::string::npos);

  // A second recorder has its own baseline and count: its first trace takes in palette[2] as 5, so
  // the later line has old 0x05.
  korvane::MemoryTrace wide;
  ASSERT_TRUE(wide.open(dir / "wide.jsonl", 0, 0xFFFFFFFFu, *bus));
  wide.trace();
  bus->palette[2] = 6;
  bus->oam[1023] = 10;
  bus->io.regs[0] = 0x81;
  bus->vram[0x17FFF] = 1;
  wide.trace();
  EXPECT_EQ(app_test::read_text(dir / "wide.jsonl"),
            "{\"f\":1,\"adr\":\"0x04000000\",\"old\":\"0x80\",\"val\":\"0x81\"}\n"
            "{\"f\":1,\"adr\":\"0x05000002\",\"old\":\"0x05\",\"val\":\"0x06\"}\n"
            "{\"f\":1,\"adr\":\"0x06017fff\",\"old\":\"0x00\",\"val\":\"0x01\"}\n"
            "{\"f\":1,\"adr\":\"0x070003ff\",\"old\":\"0x09\",\"val\":\"0x0a\"}\n");

  // The folder does not exist, so open fails; trace() must then still be callable.
  korvane::MemoryTrace cannot;
  EXPECT_FALSE(cannot.open(dir / "missing/trace.jsonl", 0, 0xFFFFFFFFu, *bus));
  cannot.trace();
  EXPECT_FALSE(cannot.is_open());
}

}  // namespace
