# Pose table: local coordinates, ground at y = 0, facing right.
# head: (cx, cy, tilt deg; positive = nose down); ears: (near, far) tilt
# relative to the head (negative = swept back).
def P(**k): return k
POSES = [
 # 0 run: full stretch in flight
 P(body=(150,-70,92,36,0), head=(232,-86,12), ears=(-56,-68), scarf_dir=(-46,2), scarf_off=(2,-14),
   front=[(210,-56,252,-18)], far_front=[(198,-58,238,-14)],
   haunch=(104,-66,44,38,8), shin=[(90,-50,50,-28)], foot=(34,-22,40,10,-15),
   far_foot=(52,-15,36,9,-10), tail=(62,-92)),
 # 1 run: front paws touch down
 P(body=(140,-100,86,48,12), head=(220,-104,16), ears=(-52,-66),
   front=[(200,-70,222,-10)], far_front=[(186,-72,200,-10)],
   haunch=(92,-116,46,42,20), shin=[(80,-104,56,-122)], foot=(44,-128,40,10,-30),
   far_foot=(62,-118,36,9,-25), tail=(66,-148)),
 # 2 run: front legs under, hind legs swinging forward
 P(body=(130,-92,84,50,2), head=(205,-100,6), ears=(-48,-62),
   front=[(186,-60,180,-10)], far_front=[(172,-60,160,-12)],
   haunch=(96,-90,46,44,0), shin=[(100,-70,118,-44)], foot=(118,-40,42,10,20),
   far_foot=(100,-30,38,9,25), tail=(48,-118)),
 # 3 run: gathered, hind feet land ahead
 P(body=(118,-84,80,52,-4), head=(188,-104,-2), ears=(-42,-56),
   front=[(165,-56,150,-14)], far_front=[(155,-58,136,-14)],
   haunch=(92,-70,48,44,0), foot=(148,-11,44,10,0),
   far_foot=(166,-10,38,9,0), tail=(40,-96)),
 # 4 run: push off, nose up
 P(body=(130,-108,86,48,-22), head=(210,-140,-18), ears=(-25,-40),
   front=[(196,-108,228,-96)], far_front=[(184,-110,214,-92)],
   haunch=(86,-84,46,44,-20), shin=[(74,-60,42,-28)], foot=(32,-16,42,10,-35),
   far_foot=(54,-12,38,9,-28), tail=(52,-120)),
 # 5 run: rising, legs tucking
 P(body=(120,-92,84,48,-8), head=(196,-118,-6), ears=(-50,-62),
   front=[(178,-72,204,-58)], far_front=[(168,-72,192,-56)],
   haunch=(88,-78,46,42,0), shin=[(86,-58,92,-30)], foot=(104,-22,42,10,8),
   far_foot=(80,-14,36,9,12), tail=(40,-104)),
 # 6 run: reaching out
 P(body=(150,-96,90,46,-2), head=(236,-112,4), ears=(-50,-64),
   front=[(212,-78,262,-58)], far_front=[(200,-80,250,-50)],
   haunch=(100,-90,46,42,8), shin=[(86,-72,46,-46)], foot=(30,-40,40,10,-20),
   far_foot=(46,-30,36,9,-15), tail=(68,-122)),
 # 7 run: front feet reach for the ground
 P(body=(128,-110,84,48,10), head=(200,-118,12), ears=(-35,-50),
   front=[(186,-80,206,-12)], far_front=[(172,-82,186,-14)],
   haunch=(84,-112,46,42,15), shin=[(72,-96,48,-104)], foot=(36,-110,40,10,-20),
   far_foot=(52,-100,36,9,-20), tail=(58,-150)),
 # 8 standing
 P(body=(128,-67,82,58,-12), head=(197,-135,0), ears=(-10,-24),
   front=[(192,-60,200,-10)], far_front=[(176,-58,178,-10)],
   haunch=(100,-76,50,46,0), foot=(112,-11,50,11,0),
   far_foot=(146,-9,38,9,0), tail=(36,-76), fit=0.95),
 # 9 standing, blink
 P(body=(128,-67,82,58,-12), head=(197,-135,0), ears=(-10,-24), eye="closed",
   front=[(192,-60,200,-10)], far_front=[(176,-58,178,-10)],
   haunch=(100,-76,50,46,0), foot=(112,-11,50,11,0),
   far_foot=(146,-9,38,9,0), tail=(36,-76), fit=0.95),
 # 10 launch: rising fast
 P(body=(122,-130,80,52,-52), head=(177,-209,-30), ears=(-45,-60), scarf_dir=(-22,32), scarf_off=(-4,-4),
   front=[(168,-152,198,-142)], far_front=[(158,-156,190,-150)],
   haunch=(86,-88,46,44,-40), shin=[(80,-62,66,-30)], foot=(64,-24,42,10,-65),
   far_foot=(46,-22,38,9,-62), tail=(62,-96), fit=0.95),
 # 11 apex: tucked ball
 P(body=(100,-62,78,48,-5), head=(162,-92,0), ears=(-50,-64),
   front=[(150,-46,176,-30)], far_front=[(140,-46,166,-28)],
   haunch=(78,-58,46,42,0), foot=(96,-14,42,10,8),
   far_foot=(124,-12,36,9,10), tail=(24,-80)),
 # 12 fall: nose down, front paws reach
 P(body=(130,-112,82,50,14), head=(200,-114,12), ears=(-12,-28),
   front=[(186,-88,214,-12)], far_front=[(172,-90,196,-14)],
   haunch=(82,-120,46,44,20), shin=[(70,-102,40,-106)], foot=(28,-112,42,10,-12),
   far_foot=(44,-100,36,9,-10), tail=(44,-150)),
 # 13 landing: squash
 P(body=(130,-52,88,44,4), head=(205,-72,8), ears=(-36,-50),
   front=[(206,-40,226,-10)], far_front=[(192,-40,208,-9)],
   haunch=(88,-50,50,40,0), foot=(100,-10,52,10,0),
   far_foot=(140,-9,40,9,0), tail=(34,-60)),
 # 14 hurt: recoil, eyes squeezed
 P(body=(122,-78,80,56,-26), head=(193,-133,-15), ears=(-22,-40), eye="hurt", mouth="open",
   front=[(186,-76,222,-100)], far_front=[(172,-78,206,-108)],
   haunch=(112,-72,48,46,0), foot=(118,-11,50,11,0),
   far_foot=(150,-9,38,9,0), tail=(40,-92), fit=0.95),
 # 15 recovery: sitting up, shaking it off
 P(body=(108,-90,72,54,-56), head=(160,-148,-5), ears=(-6,-22),
   front=[(170,-106,188,-80)], far_front=[(158,-106,176,-82)],
   haunch=(86,-52,50,46,0), foot=(106,-11,58,11,0),
   far_foot=(146,-9,38,9,0), tail=(28,-54)),
]
