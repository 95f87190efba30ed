#include "flow/FlowTexts.h"

namespace flow {

namespace {

// The length of the conversion after "%" (and an optional "N$") at `at`, or 0.
int conversionLength(const QString& format, int at) {
  static const char* conversions[] = {"lld", "llu", "ld", "lu", "@", "d", "i", "u"};
  for (const char* conversion : conversions) {
    const QString text = QString::fromLatin1(conversion);
    if (format.mid(at, text.size()) == text) return int(text.size());
  }
  return 0;
}

}  // namespace

QString formatted(const QString& format, const QStringList& arguments) {
  QString result;
  int next = 0;
  for (int i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 >= format.size()) {
      result += format[i];
      continue;
    }
    if (format[i + 1] == '%') {
      result += '%';
      ++i;
      continue;
    }
    int at = i + 1, position = -1;
    int digits = at;
    while (digits < format.size() && format[digits].isDigit()) ++digits;
    if (digits > at && digits < format.size() && format[digits] == '$') {
      position = format.mid(at, digits - at).toInt() - 1;
      at = digits + 1;
    }
    const int length = conversionLength(format, at);
    if (length == 0) {
      result += format[i];
      continue;
    }
    const int index = position >= 0 ? position : next++;
    if (index >= 0 && index < arguments.size()) result += arguments[index];
    i = at + length - 1;
  }
  return result;
}

}  // namespace flow
