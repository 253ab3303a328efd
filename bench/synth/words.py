# Vocabulary for synthetic names and text: lower-case English words, none of
# them a reserved Windows device name.
WORDS = """
the of and to in is for that on with as it be by this are from at or an not
value return self data name type file path list index count size error result
string buffer item key node state config option default context event handler
object module class function method import export load save read write open
close start stop run init update render draw layer view window widget button
label text font color image icon theme style sheet table row column cell model
record field entry query cache store session user account token request reply
server client stream socket packet header body frame block chunk page line word
char byte offset length width height depth scale point vector matrix array map
set queue stack tree graph edge vertex parse format encode decode compress
check test assert debug trace log level message warning info notice signal
timer clock time date zone locale language region currency number integer float
double boolean true false none null empty source target input output device
driver service process thread task job worker pool lock mutex guard scope
global local static public private internal external plugin extension package
library framework runtime engine core base common util helper manager factory
builder parser lexer token symbol scanner reader writer loader saver printer
document element attribute property method signal slot action command menu
dialog panel frame canvas surface texture shader mesh sprite audio sound music
video camera light shadow physics collision network protocol address port host
domain security certificate key secret hash digest cipher random seed sample
filter sort search match replace split join merge copy move delete create
remove insert append prepend clear reset flush sync async await yield spawn
kill wait notify poll select accept connect bind listen send receive transfer
upload download install upgrade version release build compile link deploy
""".split()
