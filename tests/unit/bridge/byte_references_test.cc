// Byte buffers that came beside a batch: tagged references become the same byte buffer values
// that Base64 arguments give; references that name nothing stay as they are.

#include "bridge/byte_references.h"

#include "bridge/batch_reader.h"
#include "pelmora/invoked_url_command.h"

#include <gtest/gtest.h>

namespace pelmora {
namespace {

Bytes bytesOf(std::initializer_list<std::uint8_t> values) { return Bytes(std::vector<std::uint8_t>(values)); }

Json reference(Json number) { return Json{{"PLMType", "ArrayBuffer"}, {"buffer", std::move(number)}}; }

TEST(ByteReferences, ReferencesBecomeTheBytesABase64ArgumentGives) {
  Json batch = Json::parse(R"([["id.1","File","write",["url",{"PLMType":"ArrayBuffer","buffer":4},0]],
                               ["id.2","File","write",[{"PLMType":"ArrayBuffer","buffer":5},{"PLMType":"ArrayBuffer","buffer":5}]]])");
  resolveByteReferences(batch, {{4, bytesOf({1, 2, 3})}, {5, bytesOf({})}, {6, bytesOf({9})}});
  const PLMInvokedUrlCommand viaChannel = PLMInvokedUrlCommand::commandFromJson(batch[0]);
  const PLMInvokedUrlCommand viaBase64 = PLMInvokedUrlCommand::commandFromJson(
      Json::parse(R"(["id.1","File","write",["url",{"PLMType":"ArrayBuffer","data":"AQID"},0]])"));
  EXPECT_EQ(viaChannel.arguments(), viaBase64.arguments());
  ASSERT_TRUE(batch[1][3][0].is_binary());
  EXPECT_TRUE(batch[1][3][0].get_binary().empty());
  EXPECT_EQ(batch[1][3][0], batch[1][3][1]) << "a buffer named twice gives each argument the bytes";
}

TEST(ByteReferences, ReferencesThatNameNothingStayAsTheyAre) {
  const std::vector<Json> bad = {reference(7), reference(-1), reference(1.5), reference("4"), reference(nullptr),
                                 Json{{"PLMType", "ArrayBuffer"}, {"buffer", 4}, {"data", "AQID"}}};
  for (const Json& argument : bad) {
    Json batch = Json::array({Json::array({"id.1", "File", "write", Json::array({argument})})});
    resolveByteReferences(batch, {{4, bytesOf({1})}});
    // (The Base64 form, even with a number beside it, is the command's to decode.)
    EXPECT_EQ(batch[0][3][0], argument) << argument.dump();
  }
  // Only the arguments of well-formed entries are touched; nested values are not arguments.
  Json odd = Json::parse(R"([["id",{"PLMType":"ArrayBuffer","buffer":4}],
                             ["id","S","a",[[{"PLMType":"ArrayBuffer","buffer":4}]]], 3])");
  const Json before = odd;
  resolveByteReferences(odd, {{4, bytesOf({1})}});
  EXPECT_EQ(odd, before);
}

TEST(ByteReferences, ACallWhoseBufferDidNotComeIsMarked) {
  // The channel leaves a buffer over the bridge's limit unread: its call is to be answered
  // for it, not run with the tagged map as its data.
  std::vector<BatchEntry> batch;
  for (const char* text : {R"(["id.1","File","write",["url",{"PLMType":"ArrayBuffer","buffer":4},0]])",
                           R"(["id.2","File","write",["url",{"PLMType":"ArrayBuffer","buffer":5},0]])",
                           R"(["id.3","File","write",["url",{"PLMType":"ArrayBuffer","buffer":"5"},0]])"}) {
    batch.push_back(batchEntryFromJson(Json::parse(text)));
  }
  resolveByteReferences(batch, {{4, bytesOf({1})}});
  EXPECT_FALSE(batch[0].missingByteBuffer);
  EXPECT_TRUE(batch[0].value[1].is_binary());
  EXPECT_TRUE(batch[1].missingByteBuffer);
  // A reference that is no buffer number at all is the command's to reject as the wrong type.
  EXPECT_FALSE(batch[2].missingByteBuffer);
}

}  // namespace
}  // namespace pelmora
