// The 16-bit result word of every file service.
#ifndef TALVEK_DOSFILE_DOS_STATUS_H
#define TALVEK_DOSFILE_DOS_STATUS_H

#include <cstdint>

namespace dosfile {

// 0 success; 1 to 3 an argument a service refused; 1 to 0xFF a critical
// (drive) error code; 0x0100 plus the DOS error code of a refused call.
class DosStatus {
public:
    constexpr DosStatus() = default;

    static constexpr DosStatus Success() { return DosStatus(0); }
    static constexpr DosStatus ArgumentCode(std::uint8_t code) { return DosStatus(code); }
    static constexpr DosStatus CriticalCode(std::uint8_t code) { return DosStatus(code); }
    static constexpr DosStatus Refused(std::uint8_t dos_error) {
        return DosStatus(static_cast<std::uint16_t>(0x0100 | dos_error));
    }
    static constexpr DosStatus FromWord(std::uint16_t word) { return DosStatus(word); }

    [[nodiscard]] constexpr bool IsSuccess() const { return word_ == 0; }
    [[nodiscard]] constexpr std::uint16_t Word() const { return word_; }
    // The word as the program prints it: a 16-bit signed number.
    [[nodiscard]] constexpr std::int16_t Signed() const { return static_cast<std::int16_t>(word_); }

    friend constexpr bool operator==(DosStatus, DosStatus) = default;

private:
    constexpr explicit DosStatus(std::uint16_t word) : word_(word) {}
    std::uint16_t word_ = 0;
};

inline constexpr DosStatus FileNotFound = DosStatus::Refused(0x02);
inline constexpr DosStatus PathNotFound = DosStatus::Refused(0x03);
inline constexpr DosStatus AccessDenied = DosStatus::Refused(0x05);
inline constexpr DosStatus InvalidHandle = DosStatus::Refused(0x06);

}  // namespace dosfile

#endif
