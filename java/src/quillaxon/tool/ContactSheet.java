package quillaxon.tool;

import java.awt.Color;
import java.awt.Graphics2D;
import java.awt.RenderingHints;
import java.awt.image.BufferedImage;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;

/**
 * Images side by side in a grid, each labelled below. Labels are drawn with a
 * small built-in 5x7 font, so a machine without fonts draws them too.
 */
final class ContactSheet {
    static final int TILE_WIDTH = 320;
    static final int TILE_HEIGHT = 240;
    static final int COLUMNS = 4;
    static final int GAP = 8;
    static final int SCALE = 2;                         // font pixels per glyph dot
    static final int LABEL_HEIGHT = 7 * SCALE + 2 * GAP;
    static final Color BACKGROUND = new Color(0x20, 0x20, 0x20);
    static final Color INK = Color.WHITE;

    private final String title;
    private final List<BufferedImage> images = new ArrayList<>();
    private final List<String> labels = new ArrayList<>();

    ContactSheet(String title) {
        this.title = title;
    }

    void add(BufferedImage image, String label) {
        images.add(image);
        labels.add(label);
    }

    BufferedImage render() {
        int count = Math.max(1, images.size());
        int columns = Math.min(COLUMNS, count);
        int rows = (count + columns - 1) / columns;
        int cellHeight = TILE_HEIGHT + LABEL_HEIGHT;
        int width = GAP + columns * (TILE_WIDTH + GAP);
        int height = LABEL_HEIGHT + rows * cellHeight;
        BufferedImage sheet = new BufferedImage(width, height, BufferedImage.TYPE_3BYTE_BGR);
        Graphics2D g = sheet.createGraphics();
        try {
            g.setColor(BACKGROUND);
            g.fillRect(0, 0, width, height);
            g.setRenderingHint(RenderingHints.KEY_INTERPOLATION, RenderingHints.VALUE_INTERPOLATION_BILINEAR);
            drawText(sheet, title, GAP, GAP, INK);
            for (int i = 0; i < images.size(); i++) {
                BufferedImage image = images.get(i);
                double scale = Math.min(1.0, Math.min((double) TILE_WIDTH / image.getWidth(),
                        (double) TILE_HEIGHT / image.getHeight()));
                int w = Math.max(1, (int) Math.round(image.getWidth() * scale));
                int h = Math.max(1, (int) Math.round(image.getHeight() * scale));
                int x = GAP + (i % columns) * (TILE_WIDTH + GAP);
                int y = LABEL_HEIGHT + (i / columns) * cellHeight;
                g.drawImage(image, x + (TILE_WIDTH - w) / 2, y + (TILE_HEIGHT - h) / 2, w, h, null);
                drawText(sheet, labels.get(i), x, y + TILE_HEIGHT + GAP, INK);
            }
        } finally {
            g.dispose();
        }
        return sheet;
    }

    /** Draws the text (upper case; unknown characters as blanks), clipped to the image. */
    static void drawText(BufferedImage image, String text, int x, int y, Color colour) {
        int rgb = colour.getRGB();
        String upper = text.toUpperCase(Locale.ROOT);
        for (int c = 0; c < upper.length(); c++) {
            String[] glyph = GLYPHS.get(upper.charAt(c));
            int left = x + c * 6 * SCALE;
            if (glyph == null) {
                continue;
            }
            for (int row = 0; row < 7; row++) {
                for (int col = 0; col < 5; col++) {
                    if (glyph[row].charAt(col) != '#') {
                        continue;
                    }
                    for (int dy = 0; dy < SCALE; dy++) {
                        for (int dx = 0; dx < SCALE; dx++) {
                            int px = left + col * SCALE + dx;
                            int py = y + row * SCALE + dy;
                            if (px >= 0 && py >= 0 && px < image.getWidth() && py < image.getHeight()) {
                                image.setRGB(px, py, rgb);
                            }
                        }
                    }
                }
            }
        }
    }

    private static final Map<Character, String[]> GLYPHS = new HashMap<>();

    private static void glyph(char c, String... rows) {
        GLYPHS.put(c, rows);
    }

    static {
        glyph('A', " ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #");
        glyph('B', "#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### ");
        glyph('C', " ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### ");
        glyph('D', "#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### ");
        glyph('E', "#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####");
        glyph('F', "#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    ");
        glyph('G', " ### ", "#   #", "#    ", "# ###", "#   #", "#   #", " ####");
        glyph('H', "#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #");
        glyph('I', " ### ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### ");
        glyph('J', "  ###", "   # ", "   # ", "   # ", "   # ", "#  # ", " ##  ");
        glyph('K', "#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #");
        glyph('L', "#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####");
        glyph('M', "#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #");
        glyph('N', "#   #", "#   #", "##  #", "# # #", "#  ##", "#   #", "#   #");
        glyph('O', " ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### ");
        glyph('P', "#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    ");
        glyph('Q', " ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #");
        glyph('R', "#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #");
        glyph('S', " ####", "#    ", "#    ", " ### ", "    #", "    #", "#### ");
        glyph('T', "#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ");
        glyph('U', "#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### ");
        glyph('V', "#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  ");
        glyph('W', "#   #", "#   #", "#   #", "# # #", "# # #", "# # #", " # # ");
        glyph('X', "#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #");
        glyph('Y', "#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  ");
        glyph('Z', "#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####");
        glyph('0', " ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### ");
        glyph('1', "  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### ");
        glyph('2', " ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####");
        glyph('3', "#####", "   # ", "  #  ", "   # ", "    #", "#   #", " ### ");
        glyph('4', "   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # ");
        glyph('5', "#####", "#    ", "#### ", "    #", "    #", "#   #", " ### ");
        glyph('6', "  ## ", " #   ", "#    ", "#### ", "#   #", "#   #", " ### ");
        glyph('7', "#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   ");
        glyph('8', " ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### ");
        glyph('9', " ### ", "#   #", "#   #", " ####", "    #", "   # ", " ##  ");
        glyph('-', "     ", "     ", "     ", "#####", "     ", "     ", "     ");
        glyph('.', "     ", "     ", "     ", "     ", "     ", " ##  ", " ##  ");
        glyph(':', "     ", " ##  ", " ##  ", "     ", " ##  ", " ##  ", "     ");
        glyph('/', "     ", "    #", "   # ", "  #  ", " #   ", "#    ", "     ");
        glyph('(', "   # ", "  #  ", " #   ", " #   ", " #   ", "  #  ", "   # ");
        glyph(')', " #   ", "  #  ", "   # ", "   # ", "   # ", "  #  ", " #   ");
        glyph(',', "     ", "     ", "     ", "     ", " ##  ", "  #  ", " #   ");
    }
}
