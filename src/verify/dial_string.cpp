// The dial string from a dial template: the markers overwritten in place.
#include "verify/dial_string.h"

namespace tolvane {

namespace {

void overwrite_from(std::string& text, std::size_t position, std::string_view part) {
  for (std::size_t i = 0; i < part.size() && position + i < text.size(); ++i) {
    text[position + i] = part[i];
  }
}

}  // namespace

bool dial_template_usable(std::string_view dial_template) {
  if (dial_template.size() < 2)
    return false;
  const std::string_view rest = dial_template.substr(2);
  return rest.find("%02") != std::string_view::npos && rest.find("%003") != std::string_view::npos;
}

std::string prepare_dial_string(std::string_view dial_template, const PhoneNumber& number) {
  std::string text(dial_template.substr(dial_template.size() < 2 ? dial_template.size() : 2));
  // All three markers are found before anything is overwritten.
  const std::size_t area = text.find("%01");
  const std::size_t exchange = text.find("%02");
  const std::size_t line = text.find("%003");
  if (area != std::string::npos)
    overwrite_from(text, area, number.area_code);
  if (exchange != std::string::npos)
    overwrite_from(text, exchange, number.exchange);
  if (line != std::string::npos)
    overwrite_from(text, line, number.line_number);
  return text;
}

}  // namespace tolvane
