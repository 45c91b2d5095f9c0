// The engine's list of texts, walked with a position: GetHeadPosition, then GetNext until
// the position is kNoPosition.
#pragma once

#include "dfuengine/CStringX.h"

#include <cstddef>
#include <vector>

class CStringListX {
public:
    using Position = std::size_t; // 1-based; kNoPosition past the end
    static constexpr Position kNoPosition = 0;

    CStringListX() = default;
    ~CStringListX() = default;

    Position GetHeadPosition() const { return m_items.empty() ? kNoPosition : 1; }
    // The text at `position`; `position` moves to the next one (kNoPosition after the last).
    // An invalid position gives an empty text.
    const CStringX& GetNext(Position& position) const
    {
        static const CStringX empty;
        if (position == kNoPosition || position > m_items.size()) {
            position = kNoPosition;
            return empty;
        }
        const CStringX& item = m_items[position - 1];
        position = position < m_items.size() ? position + 1 : kNoPosition;
        return item;
    }
    void AddTail(CStringX text) { m_items.push_back(std::move(text)); }
    void RemoveAll() { m_items.clear(); }
    std::size_t GetCount() const { return m_items.size(); }
    bool IsEmpty() const { return m_items.empty(); }

private:
    std::vector<CStringX> m_items;
};
