// The answer of a job-creation request turned into the command's result, and the records' JSON.
#include <gtest/gtest.h>

#include "audio_jobs/audio_separation/cloud_request.hpp"
#include "audio_jobs/audio_separation/upload_records.hpp"

namespace vm::audio_separation {
namespace {

std::string result_json(const CreateResult& r) {
  return std::holds_alternative<UploadResponse>(r) ? to_compact(to_json(std::get<UploadResponse>(r)))
                                                   : to_compact(to_json(std::get<UploadError>(r)));
}

TEST(MapCreateResponse, EveryAnswerOfTheService) {
  struct Case {
    uint16_t status;
    std::string body;
    std::string expected;  // exact JSON, or a prefix ending in "…" checked with the suffix below
  };
  const std::string wrong_type = R"({"jobId":5,"status":"q","wsUrl":"w"})";
  const Case cases[] = {
      {201, R"({"jobId":"j1","status":"queued","wsUrl":"w","extra":1})", R"({"jobId":"j1","status":"queued","wsUrl":"w"})"},
      {201, R"(["j2","s","w2"])", R"({"jobId":"j2","status":"s","wsUrl":"w2"})"},
      {409, R"({"code":"job_in_progress","activeJobId":"a7"})", R"({"kind":"JobInProgress","active_job_id":"a7"})"},
      {409, R"({"code":"job_in_progress"})", R"({"kind":"JobInProgress","active_job_id":""})"},
      {409, R"({"code":"job_in_progress","activeJobId":3})", R"({"kind":"JobInProgress","active_job_id":""})"},
      {409, R"({"code":"job_in_progress","jobId":"x"})", R"({"kind":"JobInProgress","active_job_id":""})"},
      {409, R"({"code":"other","jobId":"x"})", R"({"jobId":"x","status":"pending","wsUrl":""})"},
      {409, R"({"job_id":"y"})", R"({"jobId":"y","status":"pending","wsUrl":""})"},
      {409, R"({"jobId":5,"job_id":"y"})", R"({"kind":"Http","status":409,"body":"missing jobId: {\"jobId\":5,\"job_id\":\"y\"}"})"},
      {409, "busy", R"({"kind":"Http","status":409,"body":"missing jobId: busy"})"},
      {409, "", R"({"kind":"Http","status":409,"body":"missing jobId: "})"},
      {413, "anything", R"({"kind":"AudioTooLarge"})"},
      {200, R"({"jobId":"j1","status":"queued","wsUrl":"w"})",
       R"({"kind":"Http","status":200,"body":"{\"jobId\":\"j1\",\"status\":\"queued\",\"wsUrl\":\"w\"}"})"},
      {202, "later", R"({"kind":"Http","status":202,"body":"later"})"},
      {500, "boom", R"({"kind":"Http","status":500,"body":"boom"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(result_json(map_create_response(c.status, c.body)), c.expected) << c.status << " " << c.body;

  // A 201 that cannot be read: "parse: " + the reader's description + " body=" + the whole answer.
  for (const std::string& body : {std::string(R"({"jobId":"j","status":"q","wsUrl":null})"), std::string(R"({"jobId":"j","status":"q"})"),
                                 wrong_type, std::string(R"({"jobId":"j","status":"q","wsUrl":"w"} x)"),
                                 std::string(R"({"jobId":"j","jobId":"k","status":"q","wsUrl":"w"})")}) {
    const auto r = map_create_response(201, body);
    ASSERT_TRUE(std::holds_alternative<UploadError>(r)) << body;
    const auto& e = std::get<UploadError>(r);
    EXPECT_EQ(e.kind, UploadError::Kind::Http);
    EXPECT_EQ(e.status, 201);
    EXPECT_TRUE(e.body.starts_with("parse: ")) << e.body;
    EXPECT_TRUE(e.body.ends_with(" body=" + body)) << e.body;
  }
}

TEST(UploadRecords, EncodingsAndPercent) {
  EXPECT_EQ(to_compact(to_json(UploadError::network("down"))), R"({"kind":"Network","message":"down"})");
  EXPECT_EQ(to_compact(to_json(UploadProgress{8192, 20000, upload_percent(8192, 20000)})),
            R"({"bytesSent":8192,"totalBytes":20000,"percent":40})");
  EXPECT_EQ(upload_percent(0, 0), 0u);
  EXPECT_EQ(upload_percent(20000, 20000), 100u);
  EXPECT_EQ(upload_percent(uint64_t{1} << 40, uint64_t{1} << 41), 50u);
  const auto t = read_direct_upload_ticket(R"({"uploadId":"u","uploadUrl":"https://s/x","uploadToken":"t","more":[]})");
  EXPECT_EQ(t.upload_url, "https://s/x");
  EXPECT_THROW(read_direct_upload_ticket(R"({"uploadId":"u","uploadUrl":"https://s/x"})"), std::exception);
}

// Progress goes out for the first chunk, then at most once per period, and always for the last.
TEST(ProgressGate, FirstThenSparseThenLast) {
  ProgressGate gate(std::chrono::hours(1));
  EXPECT_TRUE(gate.due(8192, 65536));
  EXPECT_FALSE(gate.due(16384, 65536));
  EXPECT_FALSE(gate.due(65535, 65536));
  EXPECT_TRUE(gate.due(65536, 65536));
  ProgressGate every_time(std::chrono::milliseconds(0));
  EXPECT_TRUE(every_time.due(1, 3));
  EXPECT_TRUE(every_time.due(2, 3));
}

// The diagnostic previews hide the ticket's token and every member named like a secret before
// they are cut, so a secret across the cut leaks no part of itself.
TEST(MaskedPreview, SecretsGoBeforeTheCut) {
  const std::string filler(490, 'a');
  const std::string ticket = R"({"note":")" + filler + R"(","uploadToken":"TOPSECRETVALUE","uploadUrl":"https://s/x?X-Amz-Signature=SIG"})";
  const std::string p = masked_preview(ticket, "TOPSECRETVALUE");
  EXPECT_EQ(p.find("TOPSE"), std::string::npos);
  EXPECT_LE(p.size(), 500u);
  // Other keys holding token, secret or signature, at any depth, in any case.
  const std::string nested = R"({"a":{"clientSecret":"S1","Signature":"S2","list":[{"refresh_token":"S3"}]},"keep":"v"})";
  EXPECT_EQ(masked_preview(nested), R"({"a":{"clientSecret":"***","Signature":"***","list":[{"refresh_token":"***"}]},"keep":"v"})");
  // Not JSON (here cut short): the string members are masked all the same.
  const std::string cut = R"({"x":1,"accessToken":"S4","y":"z","apiSecret":"S5)";
  const std::string q = masked_preview(cut);
  EXPECT_EQ(q.find("S4"), std::string::npos) << q;
  EXPECT_EQ(q.find("S5"), std::string::npos) << q;
  // Characters, not bytes, and never half of one.
  std::string accents;
  for (int i = 0; i < 600; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(preview_chars(accents).size(), 1000u);
}

}  // namespace
}  // namespace vm::audio_separation
