// The file a recording writes, known by what it is rather than by its name: a
// descriptor of its own keeps it in view when it is renamed, its folder with
// it, or removed, and tells it apart from another file made at its path.
#pragma once

#include <QString>

class RecordingFile
{
public:
    RecordingFile() = default;
    ~RecordingFile();
    RecordingFile(const RecordingFile &) = delete;
    RecordingFile &operator=(const RecordingFile &) = delete;

    // Follows the file just created at `path`. False when it can't be opened;
    // the file is then known by its path alone.
    bool follow(const QString &path);
    void release();

    struct Place {
        QString path;       // empty when no name of it can be found
        bool lost = false;  // no name is left: the file is gone
        int error = 0;      // the errno of why it is lost
    };
    // Where the file is now, given the path it was last seen at. Lost once it
    // has no name left (removed, or its folder with it; another file put at
    // its path then is not it). A file that keeps a name is not lost, even
    // where that name can't be found: another hard link of it elsewhere, or
    // a rename out of the folder a bind mount shows.
    Place locate(const QString &lastPath) const;
    // Whether `path` names this very file.
    bool isAt(const QString &path) const;

private:
    int descriptor_ = -1;
};
