# Writes FILE.sha1 and FILE.md5 (the hexadecimal digest alone, as Maven
# repositories hold them) beside each of the files given in FILES
# (a ;-list), so that Maven checks what it reads from the repository.
foreach(file IN LISTS FILES)
  file(SHA1 "${file}" sha1)
  file(MD5 "${file}" md5)
  file(WRITE "${file}.sha1" "${sha1}")
  file(WRITE "${file}.md5" "${md5}")
endforeach()
