// Owning arrays of objects: each slot owns the object it holds (or is empty). Callers get
// non-owning pointers; the array deletes what it holds when a slot is replaced or cleared,
// and in its destructor. Nothing is ever deleted twice.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>

#include "framework/array.h"

template <class T>
class CRkPtrArray : public CRkBase {
public:
    CRkPtrArray(std::uint32_t count, std::string_view objName) : CRkBase(objName) {
        AllocateSlots(count);
    }
    CRkPtrArray(const CRkPtrArray&) = delete;
    CRkPtrArray& operator=(const CRkPtrArray&) = delete;
    ~CRkPtrArray() override = default;

    virtual std::uint32_t GetCount() const { return m_count; }

    // Copies the (non-owning) pointer of slot `index` to `*out`.
    virtual RkResult GetAt(std::uint32_t index, T** out) const {
        if (index >= m_count || out == nullptr) {
            return RKERR_INVALID_POSITION;
        }
        *out = m_pData[index].get();
        return RKERR_SUCCESS;
    }

    // The object of slot `index`; null when the slot is empty or out of range.
    virtual T* GetPtrAt(std::uint32_t index) const {
        return index < m_count ? m_pData[index].get() : nullptr;
    }

    // Takes ownership of `value`; the object the slot held before is deleted.
    virtual RkResult SetAt(std::uint32_t index, std::unique_ptr<T> value) {
        if (index >= m_count) {
            return RKERR_INVALID_POSITION;
        }
        m_pData[index] = std::move(value);
        return RKERR_SUCCESS;
    }

    // Empties every slot. The objects are deleted: a cleared owning slot that kept its object
    // alive would leak it.
    virtual RkResult ZeroAll() {
        for (std::uint32_t i = 0; i < m_count; ++i) {
            m_pData[i].reset();
        }
        return RKERR_SUCCESS;
    }

    virtual RkResult Reverse() {
        std::reverse(m_pData.get(), m_pData.get() + m_count);
        return RKERR_SUCCESS;
    }

    // Discards every object and the storage, then takes `count` empty slots.
    virtual RkResult SetSize(std::uint32_t count) {
        m_pData.reset();
        m_count = 0;
        if (!AllocateSlots(count)) {
            return SetError(RKERR_NO_MEMORY);
        }
        return RKERR_SUCCESS;
    }

    // Deletes every object and releases the storage; the count becomes 0.
    virtual RkResult RemoveAll() {
        m_pData.reset();
        m_count = 0;
        return RKERR_SUCCESS;
    }

protected:
    bool AllocateSlots(std::uint32_t count) {
        if (count == 0) {
            return true;
        }
        m_pData = rk::detail::AllocateZeroed<std::unique_ptr<T>>(count);
        if (!m_pData) {
            m_lastError = RKERR_NO_MEMORY;
            return false;
        }
        m_count = count;
        return true;
    }

    // Fills every slot with a new object made by `make(index)`.
    template <class Make>
    void CreateAll(Make make) {
        for (std::uint32_t i = 0; i < m_count; ++i) {
            m_pData[i] = make(i);
        }
    }

    std::unique_ptr<std::unique_ptr<T>[]> m_pData;
    std::uint32_t m_count = 0;
};

// An owning array that creates one element per slot at construction, each made by
// `T(args...)` (for example a version record or a drive with its name and language).
template <class T>
class CRkOwningArray : public CRkPtrArray<T> {
public:
    template <class... Args>
    CRkOwningArray(std::uint32_t count, std::string_view objName, const Args&... elementArgs)
        : CRkPtrArray<T>(count, objName) {
        this->CreateAll([&](std::uint32_t) { return std::make_unique<T>(elementArgs...); });
    }
};

// The data-drive array keeps its slots when emptied: RemoveAll deletes every object, leaves
// each slot null and keeps the count, so the array can be filled again slot by slot.
template <class T>
class CRkSlotKeepingArray : public CRkOwningArray<T> {
public:
    using CRkOwningArray<T>::CRkOwningArray;

    // Returns the count of slots, all now empty.
    RkResult RemoveAll() override {
        this->ZeroAll();
        return static_cast<RkResult>(this->m_count);
    }
};
