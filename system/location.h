// Location: one compiled location of one process.
//
// States hold the current location of each process as a pointer into the
// System's location table, where Locations stay at fixed addresses for the
// life of the System. A location may be committed or urgent; time may not
// pass while a process is at such a location.
#pragma once

class Location
{
public:
    bool isCommitted() const noexcept { return committed; }
    bool isUrgent() const noexcept { return urgent; }

    void setCommitted(bool value) noexcept { committed = value; }
    void setUrgent(bool value) noexcept { urgent = value; }

private:
    bool committed = false;
    bool urgent = false;
};
