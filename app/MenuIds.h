#pragma once

/// Menu command identifiers; fixed so that menus and handlers agree.
enum MenuId
{
    ID_OPEN = 5000,
    ID_NEW = 5002,
    ID_SAVE = 5003,
    ID_SAVE_AS = 5004,
    ID_EXIT = 5006,
    ID_HELP = 5009,
    ID_ABOUT = 5014,
    ID_CUT = 5031,
    ID_COPY = 5032,
    ID_PASTE = 5033,
    ID_DELETE = 5038,
    ID_SELECT_ALL = 5039,
    ID_DESELECT_ALL = 5040,
    ID_INVERT_SELECTION = 5041,
    ID_KEYWORD_SEARCH = 5042,
    ID_HASH_SEARCH = 5043,
    ID_IMAGE_SEARCH = 5044,
    ID_EDIT_COMMENT = 5046,
    ID_REMOVE_ASTERISK = 5047,
    ID_ADD_ASTERISK = 5048,
    ID_ADD_LIST_FROM_FILE = 5049,
    ID_REGISTER_IMAGES = 5050,
    ID_ADD_FROM_THREAD = 5051,
    ID_ADD_IMAGES_FROM_THREAD = 5052,
    ID_RECENT_MENU = 5060,
    ID_RECENT_FIRST = 5061, // one per remembered list, up to ID_RECENT_LAST
    ID_RECENT_LAST = 5069,
    ID_OPEN_AT_START = 5070,
    ID_UNDO = 5071,
    ID_REDO = 5072,
};
