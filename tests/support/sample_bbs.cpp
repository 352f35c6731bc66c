// The sample BBS of the whole-run tests.
#include "support/sample_bbs.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "driver/door_driver.h"
#include "support/fixed_field.h"

namespace tolvane::test_support {
namespace fs = std::filesystem;
using sim::SimPlatform;

namespace {

void put_int16(std::string& record, std::size_t offset, std::int16_t value) {
  const auto bits = static_cast<std::uint16_t>(value);
  record[offset] = static_cast<char>(bits & 0xFF);
  record[offset + 1] = static_cast<char>(bits >> 8);
}

}  // namespace

SampleBbs::SampleBbs() : SampleBbs(fs::temp_directory_path().string()) {}

SampleBbs::SampleBbs(const std::string& parent) {
  std::string templ = (fs::path(parent) / "tolvane-bbs-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  root = templ;
  node_dir = root + "/node";
  door_dir = root + "/door";
  fs::create_directories(node_dir);
  fs::create_directories(door_dir);
  fs::create_directories(root + "/host");
  config_path = node_dir + "/tolvane.cfg";
  door_info_path = root + "/host/pcboard.sys";
  users_path = root + "/host/users";
  log_path = root + "/host/tolvane.log";

  config = {door_dir,       "1",         "2400",      door_info_path, "remark 5",
            "Sample Board", "remark 7",  users_path,  log_path,       "10",
            "20",           "7",         "remark 13", "remark 14",    "remark 15",
            "remark 16",    "remark 17", "remark 18", "remark 19",    "remark 20",
            "remark 21",    "0",         "remark 23"};
  write_config();
  write_welcome_lines(3);
  std::string zelktext;
  for (int n = 1; n <= 28; ++n)
    zelktext += zelktext_line(n) + "\r\n";
  write_door_file("zelktext", zelktext);
  write_door_file("zelknal", "999-999-9999\r\n");
  write_door_file("zelkal", "???-???-????,N,1,ATDT%01%02%003\r\n");
  write_door_file("zelktime", "1,00:00,24:00\r\n");
  write_door_file("zelkver", "");
  write_door_info("2400", 2, "SECRET");
  write_users({{"SYSOP", 110, "ADMIN"}, {"JOHN SMITH", 10, "SECRET"}, {"MARY JONES", 20, "PW"}});
}

SampleBbs::~SampleBbs() {
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

void SampleBbs::write_config() const {
  std::string text;
  for (const auto& line : config)
    text += line + "\r\n";
  write_file(config_path, text);
}

void SampleBbs::write_door_file(const std::string& name, const std::string& content) const {
  write_file(door_dir + "/" + name, content);
}

std::string SampleBbs::zelktext_line(int n) {
  switch (n) {
    case 3:
      return "Enter the number we may call you back at.";
    case 5:
      return "Area code:";
    case 7:
      return "Exchange:";
    case 9:
      return "Line number:";
    case 10:
      return "Long distance (Y/N)?";
    case 11:
      return "You entered";
    case 12:
      return "(long distance).";
    case 13:
      return "(local).";
    case 14:
      return "(R)e-enter, (A)bort or (C)ontinue?";
    case 17:
      return "That number is already verified.";
    case 18:
      return "Notice one.";
    case 19:
      return "Notice two.";
    case 20:
      return "Notice three.";
    case 21:
      return "Notice four.";
    case 22:
      return "This is";
    case 25:
      return "Password:";
    case 26:
      return "Wrong password.";
    case 27:
      return "Verification failed.";
    case 28:
      return "Verified. Hanging up now.";
    default:
      return "Unused line " + std::to_string(n);
  }
}

void SampleBbs::write_welcome_lines(int count) const {
  std::string text;
  for (int n = 1; n <= count; ++n)
    text += "Welcome line " + std::to_string(n) + "\r\n";
  write_door_file("welcome", text);
}

void SampleBbs::write_door_info(const std::string& connect_speed, std::int16_t record_number,
                                const std::string& password, bool nul_padding) const {
  const char pad = nul_padding ? '\0' : ' ';
  std::string record(128, ' ');
  record.replace(0, 8, "-1 0 0 0");
  record.replace(9, 3, "-1Y");
  record.replace(13, 5, "38400");
  record.replace(18, 5, field(connect_speed, 5, pad));
  put_int16(record, 23, record_number);
  record.replace(25, 15, field("JOHN", 15, pad));
  record.replace(40, 12, field(password, 12, pad));
  put_int16(record, 52, 870);
  put_int16(record, 54, -12);
  record.replace(56, 5, "14:30");
  put_int16(record, 61, 60);
  put_int16(record, 63, 32767);
  record[65] = '\0';
  record.replace(66, 10, std::string(10, '\0'));
  put_int16(record, 76, 0);
  put_int16(record, 78, 0);
  record.replace(84, 25, field("JOHN SMITH", 25, pad));
  put_int16(record, 109, 45);
  record[111] = 1;
  record.replace(112, 5, "00:00");
  record.replace(117, 4, " 0 0");
  record.replace(121, 4, std::string(4, '\0'));
  record[125] = '1';
  record[127] = '\0';
  write_file(door_info_path, record);
}

void SampleBbs::write_users(const std::vector<SampleUser>& users) const {
  std::string file;
  for (const auto& user : users) {
    const char pad = user.nul_padding ? '\0' : ' ';
    std::string record(400, '\0');
    record.replace(0, 25, field(user.name, 25, pad));
    record.replace(25, 24, field("SPRINGFIELD", 24, pad));
    record.replace(49, 12, field(user.password, 12, pad));
    record.replace(61, 13, field("555-555-1212", 13, pad));
    record.replace(74, 13, field("555-555-1213", 13, pad));
    record.replace(87, 6, "261220");
    record.replace(93, 5, "14:30");
    record[98] = 'N';
    record[99] = 'Z';
    record.replace(101, 6, "261220");
    record[107] = static_cast<char>(user.level);
    record[110] = 23;
    record.replace(123, 30, field("", 30, pad));
    record.replace(153, 30, field("", 30, pad));
    record[224] = 'N';
    file += record;
  }
  write_file(users_path, file);
}

std::string SampleBbs::read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void SampleBbs::write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

int run_door(SimPlatform& platform, const SampleBbs& bbs) {
  return DoorDriver::run(platform, bbs.config_path);
}

int run_door(SimPlatform& platform, const std::string& command_line) {
  return DoorDriver::run(platform, command_line);
}

namespace {

void answer(SimPlatform& platform, SimPlatform::Trigger trigger, const std::string& text,
            double first_delay, std::function<void(SimPlatform&, const std::string&)> key) {
  bool first = true;
  for (char c : text + "\r") {
    const std::string k(1, c);
    if (first) {
      platform.step(trigger, first_delay, [key, k](SimPlatform& p) { key(p, k); });
      first = false;
    } else {
      platform.after(0.2, [key, k](SimPlatform& p) { key(p, k); });
    }
  }
}

}  // namespace

void caller_answers(SimPlatform& platform, const std::string& prompt, const std::string& text,
                    double first_delay, int port) {
  answer(platform, {SimPlatform::Trigger::kCallerSaw, prompt}, text, first_delay,
         [port](SimPlatform& p, const std::string& k) { p.peer_sends(port, k); });
}

void console_answers(SimPlatform& platform, const std::string& prompt, const std::string& text,
                     double first_delay) {
  answer(platform, {SimPlatform::Trigger::kConsoleSaw, prompt}, text, first_delay,
         [](SimPlatform& p, const std::string& k) { p.press_key(k); });
}

}  // namespace tolvane::test_support
