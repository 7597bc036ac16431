/// @file
/// Constants shared by the package's code: the names of the /proc/meminfo
/// fields that the library reads, and the table of file-type categories.
///
/// These are header constants: every source file that includes this header
/// holds its own copy, built during static initialisation and read-only
/// afterwards, so any number of threads may read them at once.
#ifndef VEXORA_COMMON_H_
#define VEXORA_COMMON_H_

#include <map>
#include <string>

namespace vexora {

///@{
/// Field names of /proc/meminfo, as the kernel writes them without the colon.
const std::string MEMINFO_MEMTOTAL = "MemTotal";
const std::string MEMINFO_MEMFREE = "MemFree";
const std::string MEMINFO_CACHED = "Cached";
const std::string MEMINFO_SWAPTOTAL = "SwapTotal";
const std::string MEMINFO_SWAPFREE = "SwapFree";
///@}

/// File-type category name ("audio", "document", "image", "video") to its
/// extension query: the category's file-name extensions, without dots,
/// joined by " OR ". Keys are matched exactly (no case folding).
const std::map<std::string, std::string> FILE_TYPE_CATEGORIES = {
    {"document",
     "docx OR wri OR rtf OR xla OR xlb OR xlc OR xld OR xlk OR xll OR xlm OR xlt OR xlv OR xlw OR "
     "xlsx OR xlsm OR xlsb OR xltm OR xlam OR pptx OR pps OR ppsx OR pdf OR txt OR doc OR xls OR "
     "ppt OR odt OR ods OR odp OR odg OR odc OR odf OR odb OR odi OR odm OR ott OR ots OR otp OR "
     "otg OR otc OR otf OR oti OR oth OR potx OR pptm OR ppsm OR potm OR dotx OR dot OR pot OR ppa "
     "OR xltx OR docm OR dotm OR eml OR msgc OR c OR cc OR cpp OR cs OR cxx OR ada OR coffee OR cs "
     "OR css OR js OR json OR lisp OR markdown OR ocaml OR pl OR py OR rb OR sass OR scala OR r OR "
     "tex OR conf OR csv OR sub OR srt OR md OR log OR mobi OR azw3 OR pdb OR epub OR chm OR lit"},
    {"audio",
     "aac OR ac3 OR aif OR aiff OR ape OR cue OR dff OR dsf OR flac OR m3u OR m4a OR m4b OR m4p OR "
     "mp1 OR mp2 OR mp3 OR mpa OR ogg OR pcm OR pls OR ra OR ram OR wav OR wma OR wpl"},
    {"video",
     "3g2 OR 3gp OR asf OR avi OR dat OR divx OR dvr-ms OR f4v OR flv OR ifo OR iso OR m2t OR m2ts "
     "OR m4v OR mkv OR mov OR mp4 OR mpeg OR mpg OR mts OR qt OR rm OR rmvb OR swf OR tp OR trp OR "
     "ts OR vdr OR vob OR wmv OR xvid"},
    {"image",
     "3fr OR arw OR bmp OR cr2 OR crw OR dcr OR dng OR erf OR gif OR ico OR jpe OR jpeg OR jpg OR "
     "k25 OR kdc OR mef OR mos OR mrw OR nef OR orf OR pef OR png OR psd OR ptx OR raf OR raw OR "
     "rw2 OR sr2 OR srf OR tif OR tiff OR ufo OR x3f"},
};

}  // namespace vexora

#endif  // VEXORA_COMMON_H_
