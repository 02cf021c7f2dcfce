// GS k data as printers take it: UPC-E in its five input forms, CODE39's optional stars, CODE128's
// required code set.
#include "receipt/barcode_data.hpp"

#include "receipt/code_width.hpp"

#include <algorithm>
#include <optional>

namespace tv::receipt {

namespace {

bool allDigits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The UPC-A check digit of eleven digits: three times the odd places plus the even places.
char upcCheckDigit(std::string_view eleven) {
    int sum = 0;
    for (std::size_t i = 0; i < 11; ++i)
        sum += (eleven[i] - '0') * (i % 2 == 0 ? 3 : 1);
    return static_cast<char>('0' + (10 - sum % 10) % 10);
}

// The eleven digits (number system 0, no check digit) a compressed UPC-E's six stand for.
std::string expandUpcE(std::string_view six) {
    std::string a = "0";
    char last = six[5];
    if (last <= '2')
        a += std::string(six.substr(0, 2)) + last + "0000" + std::string(six.substr(2, 3));
    else if (last == '3')
        a += std::string(six.substr(0, 3)) + "00000" + std::string(six.substr(3, 2));
    else if (last == '4')
        a += std::string(six.substr(0, 4)) + "00000" + six[4];
    else
        a += std::string(six.substr(0, 5)) + "0000" + last;
    return a;
}

// The six digits that stand for eleven UPC-A digits, when the zeros UPC-E leaves out are there.
std::optional<std::string> compressUpcA(std::string_view eleven) {
    std::string_view m = eleven.substr(1, 5), p = eleven.substr(6, 5);
    std::string six;
    if (m.substr(3) == "00" && m[2] <= '2' && p.substr(0, 2) == "00")
        six = std::string(m.substr(0, 2)) + std::string(p.substr(2)) + m[2];
    else if (m.substr(3) == "00" && p.substr(0, 3) == "000")
        six = std::string(m.substr(0, 3)) + std::string(p.substr(3)) + "3";
    else if (m[4] == '0' && p.substr(0, 4) == "0000")
        six = std::string(m.substr(0, 4)) + p[4] + "4";
    else if (p.substr(0, 4) == "0000" && p[4] >= '5')
        six = std::string(m) + p[4];
    else
        return std::nullopt;
    return six;
}

std::expected<std::string, std::string> printedUpcE(std::string_view data) {
    std::size_t n = data.size();
    if (!allDigits(data) || (n != 6 && n != 7 && n != 8 && n != 11 && n != 12))
        return std::unexpected("un UPC-E que no tiene 6, 7, 8, 11 o 12 cifras no se imprime");
    if (n != 6 && data[0] != '0')
        return std::unexpected("un UPC-E que no empieza por 0 no se imprime");
    std::string six;
    if (n <= 8) {
        six = std::string(data.substr(n == 6 ? 0 : 1, 6));
    } else if (auto compressed = compressUpcA(data.substr(0, 11))) {
        six = *compressed;
    } else {
        return std::unexpected("un UPC-A que no se puede comprimir no se imprime como UPC-E");
    }
    char check = upcCheckDigit(expandUpcE(six));
    if ((n == 8 || n == 12) && data[n - 1] != check)
        return std::unexpected("un UPC-E con el dígito de control equivocado no se imprime");
    return "0" + six + check;
}

} // namespace

std::expected<std::string, std::string> printedBarcodeData(std::string_view type,
                                                           std::string_view data) {
    if (type == "upce") return printedUpcE(data);
    if (type == "code39") {
        // The printer adds the stars where the data does not bring them.
        if (data.starts_with('*')) data.remove_prefix(1);
        if (data.ends_with('*')) data.remove_suffix(1);
        constexpr std::string_view own = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
        if (data.find_first_not_of(own) != std::string_view::npos)
            return std::unexpected("un CODE39 con caracteres que no tiene (minúsculas, * dentro) "
                                   "no se imprime");
    }
    if (type == "code93" &&
        std::any_of(data.begin(), data.end(), [](char c) { return (c & 0x80) != 0; }))
        return std::unexpected("un CODE93 con bytes por encima de 127 no se imprime");
    if (type == "code128" && !code128HasCodeSet(data))
        return std::unexpected(
            "un CODE128 que no empieza por {A, {B o {C no se imprime como código");
    return std::string(data);
}

} // namespace tv::receipt
