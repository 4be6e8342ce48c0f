// Fixed-count arrays. The count is chosen at construction (or by SetSize); there is no append.
// Every element access is range-checked and reports the catalogue's codes instead of touching
// memory outside the array.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "framework/base.h"

namespace rk::detail {

// Largest count an array of T may hold. Arrays of wider elements (integers, pointers) refuse a
// count of 0x40000000 or more, whose size in four-byte units no longer fits 32 bits.
template <class T>
constexpr std::uint64_t MaxArrayCount() {
    if constexpr (sizeof(T) == 1) {
        return 0xFFFFFFFFull;
    } else {
        return 0x3FFFFFFFull;
    }
}

// Allocates `count` value-initialised elements; null when the storage cannot be had.
template <class T>
std::unique_ptr<T[]> AllocateZeroed(std::uint32_t count) {
    if (count > MaxArrayCount<T>()) {
        return nullptr;
    }
    try {
        return std::make_unique<T[]>(count);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Allocates `count` elements left as they are, for storage the caller overwrites at once;
// null when the storage cannot be had.
template <class T>
std::unique_ptr<T[]> AllocateForOverwrite(std::uint32_t count) {
    if (count > MaxArrayCount<T>()) {
        return nullptr;
    }
    try {
        return std::make_unique_for_overwrite<T[]>(count);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace rk::detail

// Asks an array for storage that is not cleared first: its contents are undefined until the
// owner writes them, which it must do before anything reads them.
struct RkForOverwrite {};

template <class T>
class CRkArray : public CRkBase {
public:
    CRkArray(std::uint32_t count, std::string_view objName) : CRkBase(objName) {
        if (count != 0) {
            m_pData = rk::detail::AllocateZeroed<T>(count);
            if (!m_pData) {
                m_lastError = RKERR_NO_MEMORY;
                return;
            }
        }
        m_count = count;
    }
    CRkArray(std::uint32_t count, std::string_view objName, RkForOverwrite) : CRkBase(objName) {
        if (count != 0) {
            m_pData = rk::detail::AllocateForOverwrite<T>(count);
            if (!m_pData) {
                m_lastError = RKERR_NO_MEMORY;
                return;
            }
        }
        m_count = count;
    }
    CRkArray(const CRkArray&) = delete;
    CRkArray& operator=(const CRkArray&) = delete;
    // A moved-from array is empty.
    CRkArray(CRkArray&& other) noexcept
        : CRkBase(std::move(other)),
          m_pData(std::move(other.m_pData)),
          m_count(std::exchange(other.m_count, 0)) {}
    CRkArray& operator=(CRkArray&& other) noexcept {
        CRkBase::operator=(std::move(other));
        m_pData = std::move(other.m_pData);
        m_count = std::exchange(other.m_count, 0);
        return *this;
    }
    ~CRkArray() override = default;

    virtual std::uint32_t GetCount() const { return m_count; }

    virtual RkResult GetAt(std::uint32_t index, T* out) const {
        if (index >= m_count || out == nullptr) {
            return RKERR_INVALID_POSITION;
        }
        *out = m_pData[index];
        return RKERR_SUCCESS;
    }

    virtual T* GetPtrAt(std::uint32_t index) { return index < m_count ? &m_pData[index] : nullptr; }
    virtual const T* GetPtrAt(std::uint32_t index) const {
        return index < m_count ? &m_pData[index] : nullptr;
    }

    virtual RkResult SetAt(std::uint32_t index, const T& value) {
        if (index >= m_count) {
            return RKERR_INVALID_POSITION;
        }
        m_pData[index] = value;
        return RKERR_SUCCESS;
    }

    virtual RkResult ZeroAll() { return Fill(T{}); }

    virtual RkResult Fill(const T& value) {
        std::fill_n(m_pData.get(), m_count, value);
        return RKERR_SUCCESS;
    }

    virtual RkResult Reverse() {
        std::reverse(m_pData.get(), m_pData.get() + m_count);
        return RKERR_SUCCESS;
    }

    virtual RkResult SetSize(std::uint32_t count) {
        m_pData.reset();
        m_count = 0;
        if (count == 0) {
            return RKERR_SUCCESS;
        }
        m_pData = rk::detail::AllocateZeroed<T>(count);
        if (!m_pData) {
            return SetError(RKERR_NO_MEMORY);
        }
        m_count = count;
        return RKERR_SUCCESS;
    }

    virtual RkResult RemoveAll() {
        m_pData.reset();
        m_count = 0;
        return RKERR_SUCCESS;
    }

    // Direct views for bulk transfers; both cover exactly GetCount() elements.
    T* Data() { return m_pData.get(); }
    const T* Data() const { return m_pData.get(); }

protected:
    std::unique_ptr<T[]> m_pData;
    std::uint32_t m_count = 0;
};

using CRkIntArray = CRkArray<std::int32_t>;
