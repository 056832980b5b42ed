#pragma once

#include <QString>

// The sound output as the sound library opened it.
struct OutputDeviceIdentity
{
    QString name;    // empty: no device has opened
    QString hostApi;
    double sampleRate = 0.0;

    // The same device of the same host: what its mixer depends on.
    bool sameDeviceAs(const OutputDeviceIdentity &other) const
    {
        return name == other.name && hostApi == other.hostApi;
    }
};
