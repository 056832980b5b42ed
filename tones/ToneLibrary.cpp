#include "tones/ToneLibrary.h"

#include "tones/ToneFile.h"

std::shared_ptr<const ToneBuffer> ToneLibrary::tone(const QString &path)
{
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(m_mutex);
        std::shared_ptr<Entry> &slot = m_entries[path];
        if (!slot)
            slot = std::make_shared<Entry>();
        entry = slot;
    }
    std::call_once(entry->decoded, [&] { entry->tone = ToneFile::decode(path, m_deviceRate); });
    return entry->tone;
}

